# The action endpoint's tests, against the in-memory hub client.
add_executable(actions_test ${CMAKE_CURRENT_LIST_DIR}/actions_test.cc)
target_link_libraries(actions_test PRIVATE emberly_server emberly_fake_client GTest::gtest_main)
gtest_discover_tests(actions_test)

# The same actions against the simulated hub, over the real hub client.
add_executable(actions_simhub_test ${CMAKE_CURRENT_LIST_DIR}/actions_simhub_test.cc)
target_link_libraries(actions_simhub_test PRIVATE emberly_server emberly_simhub_net emberly_hub
                      GTest::gtest_main)
gtest_discover_tests(actions_simhub_test)
