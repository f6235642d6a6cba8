# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/bench/providers-common
# Build directory: /work/wt/storeperf/build-rel/bench/providers-common
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
