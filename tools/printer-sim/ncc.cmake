# The simulated printer's NCC side, shared by the simulator and the tests.
add_library(sim_ncc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_doc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ncc_server.cpp)
target_link_libraries(sim_ncc PUBLIC qxnet_static)
target_include_directories(sim_ncc PUBLIC ${CMAKE_CURRENT_LIST_DIR})
