# CMake generated Testfile for 
# Source directory: /work/wt/storeperf
# Build directory: /work/wt/storeperf/build-rel
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests")
subdirs("core/domain")
subdirs("core/wire")
subdirs("core/store")
subdirs("core/providers-common")
subdirs("core/providers-meetings")
subdirs("core/mime")
subdirs("core/security")
subdirs("core/providers-imap")
subdirs("core/sync")
subdirs("core/ffi")
subdirs("bench")
