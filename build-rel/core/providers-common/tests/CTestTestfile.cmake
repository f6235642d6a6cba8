# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/core/providers-common/tests
# Build directory: /work/wt/storeperf/build-rel/core/providers-common/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/storeperf/build-rel/core/providers-common/tests/tovrin_providers_common_tests[1]_include.cmake")
