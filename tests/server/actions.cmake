# The action endpoint's tests. Linked against the server library when it
# holds the action sources, else built from them directly.
set(ACTIONS_SOURCES
  ${PROJECT_SOURCE_DIR}/src/server/actions.cc
  ${PROJECT_SOURCE_DIR}/src/server/actions_zone.cc
  ${PROJECT_SOURCE_DIR}/src/server/actions_hub.cc)
add_executable(actions_test ${CMAKE_CURRENT_LIST_DIR}/actions_test.cc)
if(TARGET emberly_server)
  target_link_libraries(actions_test PRIVATE emberly_server)
else()
  target_sources(actions_test PRIVATE ${ACTIONS_SOURCES})
endif()
target_link_libraries(actions_test PRIVATE emberly_hub emberly_json emberly_base
                      Boost::headers GTest::gtest_main)
gtest_discover_tests(actions_test)

# The same actions against the simulated hub, when it is part of the build.
if(TARGET emberly_simhub_net)
  add_executable(actions_simhub_test ${CMAKE_CURRENT_LIST_DIR}/actions_simhub_test.cc)
  if(TARGET emberly_server)
    target_link_libraries(actions_simhub_test PRIVATE emberly_server)
  else()
    target_sources(actions_simhub_test PRIVATE ${ACTIONS_SOURCES})
  endif()
  target_link_libraries(actions_simhub_test PRIVATE emberly_simhub_net emberly_hub
                        GTest::gtest_main)
  gtest_discover_tests(actions_simhub_test)
endif()
