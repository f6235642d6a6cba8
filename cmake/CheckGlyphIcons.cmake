# Fails when QML text uses a symbol character as an icon. Such glyphs ("▸", "✕", "☑", "⏰") are
# missing from many desktop fonts and then draw as empty boxes; icons come from the icon theme
# with the bundled SVG as fallback (IconImage, or a button's icon.name and icon.source).
#
#   cmake -DROOT=<dir> -P CheckGlyphIcons.cmake
#
# A string literal is flagged when it holds a pictograph (U+2300-27FF, U+2B00-2BFF, U+1F000 and
# up), or when it is made of nothing but symbols (arrows, "‹", "›", "×", mathematical signs,
# pictographs) and blanks. Arrows inside words ("Settings → Accounts") or joining them (" → ")
# are text and pass; so do punctuation ("…", "—", "·", "•") and letters of any script. Characters are read both as written
# and as \uXXXX escapes. Comments are left out; files under tests/ are not checked.
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/QmlSources.cmake")
tovrin_qml_sources("${ROOT}" sources)

# UTF-8 lead and continuation bytes for the byte ranges below.
foreach(byte 128 134 135 136 139 140 151 159 172 175 185 186 191 195 226 240)
  string(ASCII ${byte} b${byte})
endforeach()
set(any "[${b128}-${b191}]")
# U+2300-U+27FF, U+2B00-U+2BFF, U+1F000 and up.
set(pictograph "${b226}[${b140}-${b159}]${any}|${b226}[${b172}-${b175}]${any}|${b240}${b159}${any}${any}")
set(pictograph_escape "\\\\u2[3-7][0-9A-Fa-f][0-9A-Fa-f]|\\\\u2[Bb][0-9A-Fa-f][0-9A-Fa-f]|\\\\u[Dd]83[C-Ec-e]")
# Arrows U+2190-U+21FF, mathematical operators U+2200-U+22FF, "‹" "›", "×".
set(symbol "${pictograph}|${b226}${b134}[${b128}-${b191}]|${b226}${b135}${any}|${b226}[${b136}-${b139}]${any}")
set(symbol "${symbol}|${b226}${b128}[${b185}${b186}]|${b195}${b151}")
set(symbol_escape "${pictograph_escape}|\\\\u21[9A-Fa-f][0-9A-Fa-f]|\\\\u22[0-9A-Fa-f][0-9A-Fa-f]")
set(symbol_escape "${symbol_escape}|\\\\u203[9Aa]|\\\\u00[Dd]7")

string(ASCII 31 sep)
set(token "\"([^\"\\\\\n]|\\\\.)*\"|'([^'\\\\\n]|\\\\.)*'|//[^\n]*|/\\*([^*]|\\*+[^*/])*\\*+/|\n")
set(found 0)
foreach(rel IN LISTS sources)
  file(READ "${ROOT}/${rel}" text)
  # List-safe: ';' would split a token, brackets would group them.
  string(REPLACE ";" "${sep}" text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  # Strings, comments and line ends in the order written: a "//" inside a string is the string's.
  string(REGEX MATCHALL "${token}" tokens "${text}")
  set(line_no 1)
  foreach(tok IN LISTS tokens)
    if(tok STREQUAL "\n")
      math(EXPR line_no "${line_no} + 1")
      continue()
    endif()
    if(tok MATCHES "^[\"']")
      set(bad "")
      if(tok MATCHES "${pictograph}|${pictograph_escape}")
        set(bad "a pictograph")
      else()
        string(REGEX REPLACE "${symbol}|${symbol_escape}" "" rest "${tok}")
        string(REGEX REPLACE "^[\"']|[\"']$|[ \t]|\\\\[nt]" "" rest "${rest}")
        if(NOT rest STREQUAL "" OR NOT tok MATCHES "${symbol}|${symbol_escape}")
          # Letters, digits or punctuation beside the symbols: text.
        elseif(tok MATCHES "^.[ \t]+.*[ \t]+.$")
          # Blanks on both sides: joins two pieces of text (" → ").
        else()
          set(bad "only symbols")
        endif()
      endif()
      if(bad)
        string(REPLACE "${sep}" ";" shown "${tok}")
        message("${rel}:${line_no}: ${shown} is ${bad}: use an icon (IconImage or icon.name with icon.source)")
        math(EXPR found "${found} + 1")
      endif()
    endif()
    # A block comment can span lines.
    string(REGEX MATCHALL "\n" ends "${tok}")
    list(LENGTH ends n)
    math(EXPR line_no "${line_no} + ${n}")
  endforeach()
endforeach()
if(found GREATER 0)
  message(FATAL_ERROR "${found} QML text(s) use symbol glyphs as icons: a desktop font may lack them "
                      "and draw an empty box.")
endif()
message(STATUS "No QML text under ${ROOT} uses a symbol glyph as an icon.")
