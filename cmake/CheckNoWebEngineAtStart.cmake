# Fails when a program loads Qt WebEngine (or Qt WebChannel) as it starts: tovrin-mail takes the
# web engine from its web parts' library with the first HTML body or HTML editor, so that the
# largest library of all is neither loaded nor relocated before the first window.
#
#   cmake -DPROGRAM=<file> -P CheckNoWebEngineAtStart.cmake
#
# The dynamic loader lists every library the program needs, directly or through another one.
if(NOT PROGRAM)
  message(FATAL_ERROR "PROGRAM is not set")
endif()
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE libraries ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed: ${error}")
endif()
string(REGEX MATCHALL "libQt6Web[A-Za-z]*\\.so[.0-9]*" web "${libraries}")
if(web)
  list(REMOVE_DUPLICATES web)
  message(FATAL_ERROR "${PROGRAM} loads ${web} at start")
endif()
string(REGEX MATCHALL "libQt6[A-Za-z]*\\.so" qt "${libraries}")
list(LENGTH qt count)
if(count EQUAL 0)
  message(FATAL_ERROR "no Qt library found in the list of ${PROGRAM}: the check reads nothing")
endif()
message(STATUS "${PROGRAM}: ${count} Qt libraries at start, none of the web engine's")
