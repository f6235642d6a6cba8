# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/bench/wire
# Build directory: /work/wt/storeperf/build-rel/bench/wire
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
