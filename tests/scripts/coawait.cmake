# The co_await check flags exactly the marked lines of its sample file.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME coawait_check
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_coawait.py
          --self-test ${CMAKE_CURRENT_LIST_DIR}/coawait_samples.txt)
