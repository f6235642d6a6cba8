# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/core/domain
# Build directory: /work/wt/storeperf/build-rel/core/domain
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/storeperf/build-rel/core/domain/tovrin_domain_tests[1]_include.cmake")
