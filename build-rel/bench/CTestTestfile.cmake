# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/bench
# Build directory: /work/wt/storeperf/build-rel/bench
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("imap")
subdirs("mime")
subdirs("providers-common")
subdirs("store")
subdirs("sync")
subdirs("wire")
