# minimap2's library, built position-independent from the source of Debian's
# minimap2 package (fetched by scripts/fetch-minimap2-source.sh), for the
# in-memory alignment back end. Debian's own libminimap2.a is not -fPIC and
# cannot be linked into the extension module.
set(BRENNVIK_MINIMAP2_SOURCE ${PROJECT_SOURCE_DIR}/third_party/minimap2-src CACHE PATH
    "Unpacked source of Debian's minimap2 package")
if(NOT EXISTS ${BRENNVIK_MINIMAP2_SOURCE}/minimap.h)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-minimap2-source.sh RESULT_VARIABLE fetch_result)
  if(NOT EXISTS ${BRENNVIK_MINIMAP2_SOURCE}/minimap.h)
    message(FATAL_ERROR "minimap2 source not found in ${BRENNVIK_MINIMAP2_SOURCE}; run scripts/install-deps.sh")
  endif()
endif()
enable_language(C)
find_package(ZLIB REQUIRED)

set(mm2 ${BRENNVIK_MINIMAP2_SOURCE})
set(mm2_gen ${PROJECT_BINARY_DIR}/minimap2)
# The program's make rules compile the ksw2 kernels twice (SSE4.1 and SSE2)
# behind a run-time dispatcher; one wrapper file per variant does the same.
# Debian's sources take the variant's function name from SIMDe's old native
# macros, which the SIMDe in Debian 12 no longer defines: the wrappers do.
set(mm2_variants "")
foreach(kernel extz2 extd2 exts2)
  foreach(variant sse41 sse2)
    set(wrapper ${mm2_gen}/ksw2_${kernel}_${variant}.c)
    if(variant STREQUAL "sse41")
      set(name_macro SIMDE_SSE4_1_NATIVE)
    else()
      set(name_macro SIMDE_SSE2_NATIVE)
    endif()
    file(CONFIGURE OUTPUT ${wrapper}
         CONTENT "#define ${name_macro}\n#include \"${mm2}/ksw2_${kernel}_sse.c\"\n")
    list(APPEND mm2_variants ${wrapper})
    if(variant STREQUAL "sse41")
      set_source_files_properties(${wrapper} PROPERTIES COMPILE_OPTIONS "-msse4.1"
                                  COMPILE_DEFINITIONS "KSW_CPU_DISPATCH")
    else()
      set_source_files_properties(${wrapper} PROPERTIES COMPILE_OPTIONS "-msse2;-mno-sse4.1"
                                  COMPILE_DEFINITIONS "KSW_CPU_DISPATCH;KSW_SSE2_ONLY")
    endif()
  endforeach()
endforeach()
set_source_files_properties(${mm2}/ksw2_dispatch.c PROPERTIES COMPILE_OPTIONS "-msse4.1"
                            COMPILE_DEFINITIONS "KSW_CPU_DISPATCH")
set_source_files_properties(${mm2}/ksw2_ll_sse.c PROPERTIES COMPILE_OPTIONS "-msse2")

add_library(brennvik_minimap2 STATIC
  ${mm2}/kthread.c ${mm2}/kalloc.c ${mm2}/misc.c ${mm2}/bseq.c ${mm2}/sketch.c ${mm2}/sdust.c
  ${mm2}/options.c ${mm2}/index.c ${mm2}/lchain.c ${mm2}/align.c ${mm2}/hit.c ${mm2}/seed.c ${mm2}/map.c
  ${mm2}/format.c ${mm2}/pe.c ${mm2}/esterr.c ${mm2}/splitidx.c ${mm2}/ksw2_ll_sse.c ${mm2}/ksw2_dispatch.c
  ${mm2_variants})
# Third-party code: built as its own make rules build it (-O2, HAVE_KALLOC),
# without the project's warning and sanitizer flags.
set_target_properties(brennvik_minimap2 PROPERTIES POSITION_INDEPENDENT_CODE ON
                      COMPILE_OPTIONS "-O2;-w")
# NDEBUG: an internal assertion must not end the host program.
target_compile_definitions(brennvik_minimap2 PRIVATE HAVE_KALLOC NDEBUG)
# Instrumented under ThreadSanitizer too: its index is shared by the aligners
# of every worker.
if(BRENNVIK_TSAN)
  set_property(TARGET brennvik_minimap2 APPEND PROPERTY COMPILE_OPTIONS -fsanitize=thread)
endif()
target_include_directories(brennvik_minimap2 SYSTEM PUBLIC ${mm2})
target_link_libraries(brennvik_minimap2 PUBLIC ZLIB::ZLIB Threads::Threads m)

if(TARGET bv_alignment)
  target_link_libraries(bv_alignment PUBLIC brennvik_minimap2)
endif()
