# Loader benchmarks (plain programs that print their figures).
if(NOT X9_BUILD_LOADER)
  return()
endif()

find_package(Qt6 REQUIRED COMPONENTS Core SerialPort)
add_executable(loader_link_bench
  ${CMAKE_CURRENT_LIST_DIR}/loader_link_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loader_bench_front.h)
target_include_directories(loader_link_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(loader_link_bench PRIVATE vrx_link Qt6::Core)

# The loader against the paced simulated board at 115200 baud (window code and vrxload).
add_executable(loader_line_rate_bench
  ${CMAKE_CURRENT_LIST_DIR}/loader_line_rate_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loader_bench_front.h
  ${CMAKE_CURRENT_LIST_DIR}/paced_board.h)
target_include_directories(loader_line_rate_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(loader_line_rate_bench PRIVATE vrx_link vrx_sim Qt6::Core)
add_dependencies(loader_line_rate_bench vrxload)

# One vrxload loading a rack of paced simulated boards (locally and through
# ser2net), against one board alone.
add_executable(loader_rack_bench
  ${CMAKE_CURRENT_LIST_DIR}/loader_rack_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loader_bench_front.h
  ${CMAKE_CURRENT_LIST_DIR}/paced_board.h)
target_include_directories(loader_rack_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(loader_rack_bench PRIVATE vrx_link vrx_sim Qt6::Core)
add_dependencies(loader_rack_bench vrxload)

# vrxload and the window's code against vrx-board-sim flooding the line (noise,
# CRs, backspaces) during the boot ID wait, a transfer and the terminal.
add_executable(loader_flood_bench
  ${CMAKE_CURRENT_LIST_DIR}/loader_flood_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loader_bench_front.h)
target_include_directories(loader_flood_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(loader_flood_bench PRIVATE vrx_link Qt6::Core)
target_compile_definitions(loader_flood_bench PRIVATE
  VRX_BOARD_SIM="$<TARGET_FILE:vrx-board-sim>" VRXLOAD_PROGRAM="$<TARGET_FILE:vrxload>")
add_dependencies(loader_flood_bench vrxload vrx-board-sim)

# The window's status log (its receive path and text box, offscreen) under a
# flood, against a log that is only counted.
add_executable(loader_window_log_bench
  ${CMAKE_CURRENT_LIST_DIR}/loader_window_log_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loader_bench_front.h)
target_include_directories(loader_window_log_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(loader_window_log_bench PRIVATE vrx_ui vrx_link)
