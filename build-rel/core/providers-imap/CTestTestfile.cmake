# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/core/providers-imap
# Build directory: /work/wt/storeperf/build-rel/core/providers-imap
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/storeperf/build-rel/core/providers-imap/tovrin_providers_imap_tests[1]_include.cmake")
