# Driver benchmarks: print figures and ratios against a plain C loop over the
# same file, measured in the same run. Not run by the tests.
if(NOT X9_BUILD_DRIVERS)
  return()
endif()

# x9_driver_bench(NAME SOURCE PLUGIN...): a benchmark that loads the named
# plug-ins through the host's application side.
function(x9_driver_bench name source)
  add_executable(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${source})
  target_link_libraries(${name} PRIVATE x9host_app)
  foreach(plugin ${ARGN})
    target_compile_definitions(${name} PRIVATE ${plugin}_PATH="$<TARGET_FILE:${plugin}>")
  endforeach()
  add_dependencies(${name} ${ARGN})
endfunction()

# Binary plug-in: Next scan of a record file against an fread loop.
x9_driver_bench(driver_scan_bench driver_scan.cpp X9DOSX)
# Text plug-in: Next scan of a text file against getline and memchr loops.
x9_driver_bench(driver_text_scan_bench driver_text_scan.cpp X9ASCX)
# Text plug-in: OS reads and seeks for one 1 MiB line, against its window count.
x9_driver_bench(driver_long_line_bench driver_long_line.cpp X9ASCX)
# Both plug-ins' Next and their C library baselines, one pass each, for
# bench/next_cost.sh to count under callgrind.
x9_driver_bench(next_cost_probe next_cost_probe.cpp X9DOSX X9ASCX)
