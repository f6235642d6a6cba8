# Fails when a QFuture continuation is given a context object in the application's sources:
# QFuture::then(context, ...), onFailed(context, ...) and onCanceled(context, ...) can run a
# continuation twice on Qt 6.4 and crash. The one way is tovrin_app::futures (future_support.hpp).
#
#   cmake -DROOT=<dir> [-DSKIP=<regex of paths (relative to ROOT) left out>] -P CheckContextContinuations.cmake
#
# A call is flagged when its first argument is an object expression (this, &x, x, x.data(),
# x->y(), Class::instance(), ...) followed by a comma, on one line or over several; a lambda
# first argument is a continuation without a context and passes. Comments are left out.
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
file(GLOB_RECURSE sources LIST_DIRECTORIES false "${ROOT}/*.cpp" "${ROOT}/*.hpp" "${ROOT}/*.h")
set(ws "[ \t\r\n]*")
set(object "(this|&?[A-Za-z_][A-Za-z0-9_]*((\\.|->|::)[A-Za-z_][A-Za-z0-9_]*)*(\\(\\))?)")
set(call "(\\.|->)${ws}(then|onFailed|onCanceled)${ws}\\(${ws}${object}${ws},")
set(found 0)
foreach(path IN LISTS sources)
  file(RELATIVE_PATH rel "${ROOT}" "${path}")
  if(rel MATCHES "(^|/)tests/")
    continue()
  endif()
  if(SKIP AND rel MATCHES "${SKIP}")
    continue()
  endif()
  file(READ "${path}" text)
  # Line comments go (a "//" inside a string cuts that line short, which can only hide code).
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "${call}" calls "${text}")
  foreach(c IN LISTS calls)
    if(c MATCHES "QtFuture::Launch")
      continue()
    endif()
    string(REGEX REPLACE "[\r\n \t]+" " " shown "${c}")
    message("${rel}: ${shown}")
    math(EXPR found "${found} + 1")
  endforeach()
endforeach()
if(found GREATER 0)
  message(FATAL_ERROR "${found} continuation(s) with a context: use tovrin_app::futures::then/onFailed/onCanceled "
                      "(tovrin_app_platform/future_support.hpp) instead of QFuture's own.")
endif()
message(STATUS "No QFuture continuation with a context under ${ROOT}.")
