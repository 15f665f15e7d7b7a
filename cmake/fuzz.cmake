# libFuzzer targets (clang): tests/fuzz/<name>_fuzz.cpp -> fuzz_<name>, linked
# with the subsystems its parser needs. Run them through scripts/fuzz.sh.
set(BRENNVIK_FUZZ_SUBSYSTEMS_descriptor workflows)
set(BRENNVIK_FUZZ_SUBSYSTEMS_config workflows segmentation decoding hmm)
set(BRENNVIK_FUZZ_SUBSYSTEMS_kmer_model common)
set(BRENNVIK_FUZZ_SUBSYSTEMS_matrix common framework)
set(BRENNVIK_FUZZ_SUBSYSTEMS_barcodes barcoding)
set(BRENNVIK_FUZZ_SUBSYSTEMS_sam alignment)
set(BRENNVIK_FUZZ_SUBSYSTEMS_nn_tolvira nn)
set(BRENNVIK_FUZZ_SUBSYSTEMS_nn_mivora nn)

find_package(Python3 REQUIRED COMPONENTS Development.Embed NumPy)
find_package(Boost 1.74 REQUIRED COMPONENTS python${Python3_VERSION_MAJOR}${Python3_VERSION_MINOR})

file(GLOB fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(src IN LISTS fuzz_sources)
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  add_executable(fuzz_${name} ${src})
  brennvik_link_subsystems(fuzz_${name} ${BRENNVIK_FUZZ_SUBSYSTEMS_${name}})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endforeach()

# The score matrix loaders live in the binding, whose header brings in Python.
target_sources(fuzz_matrix PRIVATE ${PROJECT_SOURCE_DIR}/src/binding/model_loading.cpp)
target_include_directories(fuzz_matrix PRIVATE ${Python3_NumPy_INCLUDE_DIRS})
target_compile_definitions(fuzz_matrix PRIVATE ${BRENNVIK_BOOST_PYTHON_DEFINITIONS})
target_link_libraries(fuzz_matrix PRIVATE Python3::Python
  Boost::python${Python3_VERSION_MAJOR}${Python3_VERSION_MINOR})
