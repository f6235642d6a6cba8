# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/core/mime
# Build directory: /work/wt/storeperf/build-rel/core/mime
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/storeperf/build-rel/core/mime/tovrin_mime_tests[1]_include.cmake")
