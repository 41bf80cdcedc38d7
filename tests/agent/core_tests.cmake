# Agent core: metadata layouts, the query-class base, framework request
# objects and the start-up rules.
add_executable(agent_core_tests
  ${CMAKE_CURRENT_LIST_DIR}/AgentMainTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DVClientClassTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenericAgentTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MetadataLayoutTest.cpp)
# The element parsers register themselves from static objects: keep every one.
target_link_libraries(agent_core_tests PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,agent>" framework GTest::gtest_main)
gtest_discover_tests(agent_core_tests)
