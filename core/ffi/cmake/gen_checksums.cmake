# Derives the 16-bit signature checksum of every interface item from its declaration text
# in the C header, so a changed prototype (name, argument names or types, result, declared
# error) changes its checksum.
#
#   cmake -DHEADER=<tovrin_core.h> -DOUT_HEADER=<checksums.h> -DOUT_SOURCE=<checksums.c> -P gen_checksums.cmake
#
# Items: every TOVRIN_CORE_EXPORT declaration named tovrin_core_fn_{func,method,constructor}_*
# and every callback table entry marked TOVRIN_CORE_CALLBACK_METHOD(<interface>).
# Checksum: the first 16 bits of SHA-256 over the declaration with white space collapsed.
# Order of the list macro: functions, methods, constructors (each sorted by name), then
# callback methods in table order: the order in which the application checks them.

foreach(var HEADER OUT_HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "gen_checksums: ${var} is not set")
  endif()
endforeach()

file(READ "${HEADER}" content)
# List separators and brackets would confuse CMake lists: replace them first.
string(ASCII 1 SEP)
string(REPLACE ";" "${SEP}" content "${content}")
string(REPLACE "[" "(" content "${content}")
string(REPLACE "]" ")" content "${content}")
# Preprocessor lines (the macro definitions themselves) are no items.
string(REGEX REPLACE "\n#[^\n]*" "\n" content "\n${content}")

function(item_checksum decl out)
  string(REGEX REPLACE "[ \t\r\n]+" " " norm "${decl}")
  string(STRIP "${norm}" norm)
  string(SHA256 digest "${norm}")
  string(SUBSTRING "${digest}" 0 4 hex)
  set(${out} "0x${hex}u" PARENT_SCOPE)
endfunction()

set(funcs "")
set(methods "")
set(ctors "")
string(REGEX MATCHALL "\nTOVRIN_CORE_EXPORT[^${SEP}]*${SEP}" decls "${content}")
foreach(decl IN LISTS decls)
  if(decl MATCHES "tovrin_core_fn_(func|method|constructor)_([a-z0-9_]+)[ \t\r\n]*\\(")
    set(kind "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_1}_${CMAKE_MATCH_2}")
    item_checksum("${decl}" sum)
    set(sum_${name} "${sum}")
    if(kind STREQUAL "func")
      list(APPEND funcs "${name}")
    elseif(kind STREQUAL "method")
      list(APPEND methods "${name}")
    else()
      list(APPEND ctors "${name}")
    endif()
  endif()
endforeach()
list(SORT funcs)
list(SORT methods)
list(SORT ctors)

set(callbacks "")
string(REGEX MATCHALL "\n[ \t]*TOVRIN_CORE_CALLBACK_METHOD\\([a-z0-9_]+\\)[^${SEP}]*${SEP}" entries "${content}")
foreach(decl IN LISTS entries)
  if(decl MATCHES "TOVRIN_CORE_CALLBACK_METHOD\\(([a-z0-9_]+)\\)[^(]*\\([ \t]*\\*[ \t]*([a-z0-9_]+)[ \t]*\\)")
    set(name "method_${CMAKE_MATCH_1}_${CMAKE_MATCH_2}")
    item_checksum("${decl}" sum)
    set(sum_${name} "${sum}")
    list(APPEND callbacks "${name}")
  else()
    message(FATAL_ERROR "gen_checksums: cannot read callback entry: ${decl}")
  endif()
endforeach()

set(all ${funcs} ${methods} ${ctors} ${callbacks})
list(LENGTH all count)

set(h "/* Generated from tovrin_core.h by gen_checksums.cmake: do not edit. */\n")
string(APPEND h "#ifndef TOVRIN_CORE_CHECKSUMS_H\n#define TOVRIN_CORE_CHECKSUMS_H\n\n#include \"tovrin_core.h\"\n\n")
string(APPEND h "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n")
string(APPEND h "#define TOVRIN_CORE_CHECKSUM_COUNT ${count}\n\n")
set(list_macro "/* X(item, checksum) in the order of the load-time check. */\n#define TOVRIN_CORE_CHECKSUM_LIST(X)")
set(c "/* Generated from tovrin_core.h by gen_checksums.cmake: do not edit. */\n#include \"tovrin_core_checksums.h\"\n\n")
foreach(name IN LISTS all)
  string(TOUPPER "${name}" upper)
  string(APPEND h "#define TOVRIN_CORE_CHECKSUM_${upper} ${sum_${name}}\n")
  string(APPEND h "TOVRIN_CORE_EXPORT uint16_t tovrin_core_checksum_${name}(void);\n")
  string(APPEND list_macro " \\\n  X(${name}, ${sum_${name}})")
  string(APPEND c "uint16_t tovrin_core_checksum_${name}(void) { return ${sum_${name}}; }\n")
endforeach()
string(APPEND h "\n${list_macro}\n\n#ifdef __cplusplus\n}\n#endif\n\n#endif /* TOVRIN_CORE_CHECKSUMS_H */\n")

# Write only on change so that dependants do not rebuild needlessly.
function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()
write_if_changed("${OUT_HEADER}" "${h}")
if(DEFINED OUT_SOURCE)
  write_if_changed("${OUT_SOURCE}" "${c}")
endif()
