# The action endpoint's tests, against the in-memory hub client.
emberly_test(actions_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/actions_test.cc
             LINK emberly_server emberly_fake_client)

# The same actions against the simulated hub, over the real hub client.
emberly_test(actions_simhub_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/actions_simhub_test.cc
             LINK emberly_server emberly_simhub_net emberly_hub)
