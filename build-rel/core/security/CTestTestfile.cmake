# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/core/security
# Build directory: /work/wt/storeperf/build-rel/core/security
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/storeperf/build-rel/core/security/tovrin_security_tests[1]_include.cmake")
