# The end-to-end tests start the stand-in service as a child process. The smoke test runs the real
# executable as scripts/run does (scripts/dev_session: the stand-in service with a kept certificate,
# the stand-in update library and its feed, a private D-Bus session and keyring) under Xvfb, with
# HOME in the build tree.
if(TARGET e2e_tests)
  target_compile_definitions(e2e_tests PRIVATE OVREL_STANDIN_EXECUTABLE="$<TARGET_FILE:ovrelchat_standin>")
  add_dependencies(e2e_tests ovrelchat_standin ovrelchat)
  if(OVREL_BUILD_UPDATE_STANDIN)
    add_dependencies(e2e_tests ovrel_update_standin)
  endif()
  add_test(NAME e2e_smoke
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/scratch_home.sh ${CMAKE_CURRENT_BINARY_DIR}/e2e-smoke
            xvfb-run -a -s "-screen 0 1280x900x24"
            ${CMAKE_SOURCE_DIR}/scripts/dev_session ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_LIST_DIR}/smoke.sh $<TARGET_FILE:ovrelchat> ${CMAKE_CURRENT_BINARY_DIR}/e2e-smoke-shots)
  set_tests_properties(e2e_smoke PROPERTIES
    ENVIRONMENT "OVREL_STANDIN_STATE_DIR=${CMAKE_CURRENT_BINARY_DIR}/e2e-smoke-standin"
    TIMEOUT 600
    RUN_SERIAL TRUE)
  # The program as a screen reader reads it: the session's accessibility bus and an AT-SPI client.
  add_test(NAME e2e_accessibility
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/scratch_home.sh ${CMAKE_CURRENT_BINARY_DIR}/e2e-accessibility
            xvfb-run -a -s "-screen 0 1280x900x24"
            ${CMAKE_SOURCE_DIR}/scripts/dev_session ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_LIST_DIR}/accessibility.sh $<TARGET_FILE:ovrelchat>
            ${CMAKE_CURRENT_BINARY_DIR}/e2e-accessibility-report)
  set_tests_properties(e2e_accessibility PROPERTIES
    ENVIRONMENT "OVREL_STANDIN_STATE_DIR=${CMAKE_CURRENT_BINARY_DIR}/e2e-accessibility-standin"
    TIMEOUT 240
    RUN_SERIAL TRUE)
  add_test(NAME e2e_standin_restart
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/standin_restart.sh $<TARGET_FILE:ovrelchat_standin>)
  set_tests_properties(e2e_standin_restart PROPERTIES TIMEOUT 180)
endif()
