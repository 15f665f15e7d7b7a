# One OBJECT library per subsystem folder under src/. Module types register
# themselves from static initialisers, so the objects are linked directly
# (a static archive would drop them).
#
# Each subsystem lists the subsystems it needs; brennvik_link_subsystems links
# the whole closure, so a test of one subsystem builds only what it needs.

set(BRENNVIK_SRC ${PROJECT_SOURCE_DIR}/src)

# name -> the subsystems its sources include, in layer order: a folder
# includes only folders of lower layers (scripts/check_layers.py checks both).
# nn_engine and nn are one layer: the engine's runners derive from the runner
# base in nn, and nn's factory makes the engine's models.
set(BRENNVIK_DEPS_common "")
set(BRENNVIK_DEPS_framework common)
set(BRENNVIK_DEPS_segmentation common framework)
set(BRENNVIK_DEPS_strands common framework)
set(BRENNVIK_DEPS_alignment common framework)
set(BRENNVIK_DEPS_decoding common framework)
set(BRENNVIK_DEPS_workflows common framework decoding)
set(BRENNVIK_DEPS_hmm common framework decoding)
set(BRENNVIK_DEPS_nn_engine common nn)
set(BRENNVIK_DEPS_nn common framework decoding hmm nn_engine)
set(BRENNVIK_DEPS_twod common framework decoding hmm nn)
set(BRENNVIK_DEPS_barcoding common framework twod)
set(BRENNVIK_SUBSYSTEMS common framework decoding segmentation hmm workflows
    nn_engine nn strands twod barcoding alignment)

# Sources named *_avx2.cpp hold the AVX2+FMA variant of a kernel, *_avx512.cpp
# its AVX-512 variant; the rest of the build stays baseline x86-64 and
# dispatches at run time.
function(brennvik_add_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS ${BRENNVIK_SRC}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_library(bv_${name} OBJECT ${sources})
  target_include_directories(bv_${name} PUBLIC ${BRENNVIK_SRC})
  target_include_directories(bv_${name} SYSTEM PUBLIC ${RAPIDJSON_INCLUDE_DIR} ${CBLAS_INCLUDE_DIR})
  target_link_libraries(bv_${name} PUBLIC Boost::boost Boost::program_options
    Boost::filesystem Boost::system Eigen3::Eigen ${OPENBLAS_LIBRARY} Threads::Threads)
  foreach(src IN LISTS sources)
    if(src MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
    elseif(src MATCHES "_avx512\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512bw;-mavx2;-mfma")
    endif()
  endforeach()
endfunction()

foreach(sub IN LISTS BRENNVIK_SUBSYSTEMS)
  brennvik_add_subsystem(${sub})
endforeach()

# Links the objects of the given subsystems and of everything they need.
function(brennvik_link_subsystems target)
  set(closure "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo sub)
    if(NOT sub IN_LIST closure)
      list(APPEND closure ${sub})
      list(APPEND todo ${BRENNVIK_DEPS_${sub}})
    endif()
  endwhile()
  target_include_directories(${target} PRIVATE ${BRENNVIK_SRC})
  target_include_directories(${target} SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIR} ${CBLAS_INCLUDE_DIR})
  foreach(sub IN LISTS closure)
    if(TARGET bv_${sub})
      target_link_libraries(${target} PRIVATE bv_${sub})
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE Boost::boost Boost::program_options
    Boost::filesystem Boost::system Eigen3::Eigen ${OPENBLAS_LIBRARY} Threads::Threads)
endfunction()
