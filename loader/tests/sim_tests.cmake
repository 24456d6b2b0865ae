# Tests of the board simulator (included by loader/tests/CMakeLists.txt).
foreach(name board flash terminal options line_pace flood clock)
  x9_add_test(loader_sim_${name}_test
    ${CMAKE_CURRENT_LIST_DIR}/sim_${name}_test.cpp
    LIBS vrx_sim Qt6::Core
    ENV "QT_QPA_PLATFORM=offscreen")
endforeach()
x9_add_test(loader_sim_pty_test
  ${CMAKE_CURRENT_LIST_DIR}/sim_pty_test.cpp
  LIBS vrx_sim Qt6::Core Qt6::Test
  ENV "QT_QPA_PLATFORM=offscreen")
target_compile_definitions(loader_sim_pty_test PRIVATE SIM_PROGRAM="$<TARGET_FILE:vrx-board-sim>")
add_dependencies(loader_sim_pty_test vrx-board-sim)
