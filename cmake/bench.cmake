# Benchmarks: bench/<subsystem>_bench.cpp -> bench_<subsystem>, built with the
# project's flags and linked with that subsystem's objects. Run them through
# the bench/*.sh scripts. Timings under a sanitizer mean nothing, so the
# sanitizer trees build none.
if(BRENNVIK_SANITIZE OR BRENNVIK_TSAN)
  return()
endif()
file(GLOB bench_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*_bench.cpp)
foreach(src IN LISTS bench_sources)
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_bench$" "" sub ${name})
  add_executable(bench_${sub} ${src})
  brennvik_link_subsystems(bench_${sub} ${sub})
endforeach()
