# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/core/wire
# Build directory: /work/wt/storeperf/build-rel/core/wire
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/storeperf/build-rel/core/wire/tovrin_wire_tests[1]_include.cmake")
