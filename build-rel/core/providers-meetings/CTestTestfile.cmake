# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/core/providers-meetings
# Build directory: /work/wt/storeperf/build-rel/core/providers-meetings
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests")
