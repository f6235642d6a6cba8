# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/bench/mime
# Build directory: /work/wt/storeperf/build-rel/bench/mime
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
