if(EXISTS "/work/wt/storeperf/build-rel/core/domain/tovrin_domain_tests")
  if(NOT EXISTS "/work/wt/storeperf/build-rel/core/domain/tovrin_domain_tests[1]_tests.cmake" OR
     NOT "/work/wt/storeperf/build-rel/core/domain/tovrin_domain_tests[1]_tests.cmake" IS_NEWER_THAN "/work/wt/storeperf/build-rel/core/domain/tovrin_domain_tests" OR
     NOT "/work/wt/storeperf/build-rel/core/domain/tovrin_domain_tests[1]_tests.cmake" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
    include("/usr/share/cmake-3.25/Modules/GoogleTestAddTests.cmake")
    gtest_discover_tests_impl(
      TEST_EXECUTABLE [==[/work/wt/storeperf/build-rel/core/domain/tovrin_domain_tests]==]
      TEST_EXECUTOR [==[]==]
      TEST_WORKING_DIR [==[/work/wt/storeperf/build-rel/core/domain]==]
      TEST_EXTRA_ARGS [==[]==]
      TEST_PROPERTIES [==[TIMEOUT;120;LABELS]==]
      TEST_PREFIX [==[]==]
      TEST_SUFFIX [==[]==]
      TEST_FILTER [==[]==]
      NO_PRETTY_TYPES [==[FALSE]==]
      NO_PRETTY_VALUES [==[FALSE]==]
      TEST_LIST [==[tovrin_domain_tests_TESTS]==]
      CTEST_FILE [==[/work/wt/storeperf/build-rel/core/domain/tovrin_domain_tests[1]_tests.cmake]==]
      TEST_DISCOVERY_TIMEOUT [==[5]==]
      TEST_XML_OUTPUT_DIR [==[]==]
    )
  endif()
  include("/work/wt/storeperf/build-rel/core/domain/tovrin_domain_tests[1]_tests.cmake")
else()
  add_test(tovrin_domain_tests_NOT_BUILT tovrin_domain_tests_NOT_BUILT)
endif()
