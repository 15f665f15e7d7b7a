# A GoogleTest executable test_<name>, registered as the test <name>, linked
# with the objects of subsystem sub and of the subsystems it needs.
function(brennvik_add_test name sub)
  add_executable(test_${name} ${ARGN})
  brennvik_link_subsystems(test_${name} ${sub})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/cpp)
  target_link_libraries(test_${name} PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    BRENNVIK_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  add_test(NAME ${name} COMMAND test_${name})
endfunction()

# One executable per subsystem: tests/cpp/<sub>/*.cpp -> test_<sub>. A file
# named *_alloc_test.cpp replaces the global operator new to watch
# allocations, which turns off the sanitizer's new/delete mismatch checks for
# everything linked with it, so each gets an executable of its own:
# tests/cpp/<sub>/<file>_test.cpp -> test_<sub>_<file>.
foreach(sub IN LISTS BRENNVIK_SUBSYSTEMS)
  file(GLOB test_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/cpp/${sub}/*.cpp)
  set(alloc_sources ${test_sources})
  list(FILTER alloc_sources INCLUDE REGEX "_alloc_test\\.cpp$")
  list(FILTER test_sources EXCLUDE REGEX "_alloc_test\\.cpp$")
  if(test_sources)
    brennvik_add_test(${sub} ${sub} ${test_sources})
  endif()
  foreach(source IN LISTS alloc_sources)
    get_filename_component(file ${source} NAME_WE)
    string(REGEX REPLACE "_test$" "" file ${file})
    brennvik_add_test(${sub}_${file} ${sub} ${source})
  endforeach()
endforeach()

# No folder under src/ includes a higher layer, the subsystem dependency
# lists match the includes, and the code that reads the module types'
# statements names no module type, input or output. list_interfaces prints
# what every type linked in states where it registers, from the registry
# itself; list_interfaces_forms does so for the checker's own test types.
set(lister ${PROJECT_SOURCE_DIR}/tools/interfaces/list_interfaces.cpp)
add_executable(list_interfaces ${lister})
brennvik_link_subsystems(list_interfaces ${BRENNVIK_SUBSYSTEMS})
add_executable(list_interfaces_forms ${lister} ${PROJECT_SOURCE_DIR}/tests/data/layers/registration_forms.cpp)
brennvik_link_subsystems(list_interfaces_forms framework)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layers COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check_layers.py
  --lister $<TARGET_FILE:list_interfaces>)

# The binding's file loaders are plain C++ (no Python object is touched), so
# they are tested directly; the headers they share with the module bring in
# Python's library.
if(BRENNVIK_PYTHON)
  file(GLOB binding_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/cpp/binding/*.cpp)
  add_executable(test_binding ${binding_tests} ${PROJECT_SOURCE_DIR}/src/binding/model_loading.cpp)
  brennvik_link_subsystems(test_binding common framework)
  target_include_directories(test_binding PRIVATE ${PROJECT_SOURCE_DIR}/tests/cpp ${Python3_NumPy_INCLUDE_DIRS})
  target_compile_definitions(test_binding PRIVATE ${BRENNVIK_BOOST_PYTHON_DEFINITIONS})
  target_link_libraries(test_binding PRIVATE Python3::Python GTest::gtest GTest::gtest_main)
  add_test(NAME binding COMMAND test_binding)
endif()

# Reads through whole pipelines on several workers at once, with every
# subsystem linked; built on its own in the ThreadSanitizer tree.
file(GLOB worker_road_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/cpp/worker_road/*.cpp)
if(worker_road_tests)
  add_executable(test_worker_road ${worker_road_tests})
  brennvik_link_subsystems(test_worker_road ${BRENNVIK_SUBSYSTEMS})
  target_include_directories(test_worker_road PRIVATE ${PROJECT_SOURCE_DIR}/tests/cpp)
  target_link_libraries(test_worker_road PRIVATE GTest::gtest GTest::gtest_main)
  add_test(NAME worker_road COMMAND test_worker_road)
endif()

if(BRENNVIK_TSAN)
  get_property(all_tests DIRECTORY PROPERTY TESTS)
  set_tests_properties(${all_tests} PROPERTIES ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp second_deadlock_stack=1")
endif()
