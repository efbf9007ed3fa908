# The scripts' own tests: the private session that scripts/run and the smoke test start (it needs
# the stand-in service of this build).
add_test(NAME scripts_private_session
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/private_session_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(scripts_private_session PROPERTIES TIMEOUT 180)

# The benchmark targets' table on hand-written start-up results.
find_program(OVREL_NODE node)
if(OVREL_NODE)
  add_test(NAME scripts_bench_targets
    COMMAND ${OVREL_NODE} ${CMAKE_CURRENT_LIST_DIR}/bench_targets_test.mjs ${PROJECT_SOURCE_DIR})
endif()
