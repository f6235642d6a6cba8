# CMake generated Testfile for 
# Source directory: /work/wt/storeperf/core/ffi
# Build directory: /work/wt/storeperf/build-rel/core/ffi
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/storeperf/build-rel/core/ffi/tovrin_ffi_tests[1]_include.cmake")
add_test([=[tovrin_core_exported_symbols]=] "/usr/bin/cmake" "-DNM=/usr/bin/nm" "-DLIB=/work/wt/storeperf/build-rel/core/ffi/libtovrin_core.so" "-P" "/work/wt/storeperf/core/ffi/cmake/check_exports.cmake")
set_tests_properties([=[tovrin_core_exported_symbols]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt/storeperf/core/ffi/CMakeLists.txt;95;add_test;/work/wt/storeperf/core/ffi/CMakeLists.txt;0;")
