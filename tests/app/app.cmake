# The single-instance test also runs the real executable, twice at once.
if(TARGET app_tests AND TARGET ovrelchat)
  target_compile_definitions(app_tests PRIVATE OVREL_PROGRAM_EXECUTABLE="$<TARGET_FILE:ovrelchat>")
  add_dependencies(app_tests ovrelchat)
endif()
