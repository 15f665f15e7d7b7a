# One GoogleTest executable per subsystem: tests/cpp/<name>/*.cpp -> test_<name>,
# linked with the objects of that subsystem and of the subsystems it needs.
foreach(sub IN LISTS BRENNVIK_SUBSYSTEMS)
  file(GLOB test_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/cpp/${sub}/*.cpp)
  if(test_sources)
    add_executable(test_${sub} ${test_sources})
    brennvik_link_subsystems(test_${sub} ${sub})
    target_include_directories(test_${sub} PRIVATE ${PROJECT_SOURCE_DIR}/tests/cpp)
    target_link_libraries(test_${sub} PRIVATE GTest::gtest GTest::gtest_main)
    target_compile_definitions(test_${sub} PRIVATE
      BRENNVIK_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
    add_test(NAME ${sub} COMMAND test_${sub})
  endif()
endforeach()
