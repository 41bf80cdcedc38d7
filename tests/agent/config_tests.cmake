# Configuration file dispatcher, parser registry, agent identity and the
# framework configuration export.
add_executable(agent_config_tests
  ${CMAKE_CURRENT_LIST_DIR}/ConfigRegistryTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ApplicationConfigTest.cpp)
# The element parsers register themselves from static objects that nothing
# else references: keep every one, as provagent does.
target_link_libraries(agent_config_tests PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,agent>" GTest::gtest_main)
gtest_discover_tests(agent_config_tests)
