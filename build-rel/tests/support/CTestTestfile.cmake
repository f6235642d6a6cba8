# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/tests/support
# Build directory: /work/wt/storeperf/build-rel/tests/support
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/storeperf/build-rel/tests/support/tovrin_testsupport_tests[1]_include.cmake")
