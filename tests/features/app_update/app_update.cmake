# The binding tests load the stand-in update library and serve it this folder's feed fixture.
if(OVREL_BUILD_UPDATE_STANDIN)
  add_dependencies(features_app_update_tests ovrel_update_standin)
  target_compile_definitions(features_app_update_tests PRIVATE
    OVREL_UPDATE_STANDIN_PATH="$<TARGET_FILE:ovrel_update_standin>"
    OVREL_UPDATE_FEED_FIXTURE="${CMAKE_CURRENT_LIST_DIR}/feed")
endif()
