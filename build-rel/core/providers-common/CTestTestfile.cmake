# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/core/providers-common
# Build directory: /work/wt/storeperf/build-rel/core/providers-common
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests")
