# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/core/providers-meetings/tests
# Build directory: /work/wt/storeperf/build-rel/core/providers-meetings/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/storeperf/build-rel/core/providers-meetings/tests/tovrin_providers_meetings_tests[1]_include.cmake")
