# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/core/sync
# Build directory: /work/wt/storeperf/build-rel/core/sync
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/storeperf/build-rel/core/sync/tovrin_sync_tests[1]_include.cmake")
