# Take action: return-code rows, task definitions, the timed command runner,
# the task library with the framework's command callback, and the trace-log
# settings of child programs.
add_executable(agent_task_tests
  ${CMAKE_CURRENT_LIST_DIR}/ReturnCodeListElementTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TaskElementTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommandWithTimeoutTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutstandingCommandsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TaskLibraryTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SetZvwTlg1EnvTest.cpp)
# The task element's parser registers itself from a static object: keep every one.
target_link_libraries(agent_task_tests PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,agent>" framework GTest::gtest_main)
gtest_discover_tests(agent_task_tests)
