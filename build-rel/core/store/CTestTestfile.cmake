# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/core/store
# Build directory: /work/wt/storeperf/build-rel/core/store
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/storeperf/build-rel/core/store/tovrin_store_tests[1]_include.cmake")
