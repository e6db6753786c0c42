# The hub search loop, the LAN address ranking, the service advertising and
# the tray menu.
# Included from src/app/CMakeLists.txt.
add_library(emberly_app_search STATIC
  ${CMAKE_CURRENT_LIST_DIR}/search.cc
  ${CMAKE_CURRENT_LIST_DIR}/lanaddr.cc
  ${CMAKE_CURRENT_LIST_DIR}/mdns.cc
  ${CMAKE_CURRENT_LIST_DIR}/tray.cc)
target_include_directories(emberly_app_search PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(emberly_app_search PUBLIC emberly_discover emberly_config emberly_hub
                      emberly_base emberly_platform_mdns Boost::headers)
