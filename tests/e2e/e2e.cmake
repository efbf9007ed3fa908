# The end-to-end tests start the stand-in service as a child process; the smoke test runs the real
# executable under Xvfb with a private D-Bus session and keyring.
if(TARGET e2e_tests)
  target_compile_definitions(e2e_tests PRIVATE OVREL_STANDIN_EXECUTABLE="$<TARGET_FILE:ovrelchat_standin>")
  add_dependencies(e2e_tests ovrelchat_standin ovrelchat)
  add_test(NAME e2e_smoke
    COMMAND ${CMAKE_SOURCE_DIR}/tests/features/auth/run_with_keyring.sh ${CMAKE_CURRENT_BINARY_DIR}/e2e-smoke
            xvfb-run -a -s "-screen 0 1280x900x24" ${CMAKE_CURRENT_LIST_DIR}/smoke.sh
            $<TARGET_FILE:ovrelchat> $<TARGET_FILE:ovrelchat_standin>)
  set_tests_properties(e2e_smoke PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)
endif()
