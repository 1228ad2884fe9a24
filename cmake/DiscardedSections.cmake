# cmake -DMAP=<map> -DOUT=<script> -P DiscardedSections.cmake
#
# Writes a linker-script fragment that keeps every code and data section the map's link
# discarded (--gc-sections), in a section of its own outside the memory map, so that their
# debug information keeps addresses of their own. Discarded, they would all sit at address
# 0 in the debug information, where the start-up code is, and a debugger would name address
# 0 after one of them. The section is not loaded: no image byte changes.
file(STRINGS "${MAP}" lines)
set(in_discarded FALSE)
set(pending "")
set(keeps "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Discarded input sections")
    set(in_discarded TRUE)
    continue()
  elseif(line MATCHES "^Memory Configuration")
    break()
  endif()
  if(NOT in_discarded)
    continue()
  endif()
  # An entry is " <section> <address> <size> <file>", wrapped after a long section name.
  if(line MATCHES "^ ([.][^ ]+)$")
    set(pending "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(line MATCHES "^ ([.][^ ]+) +0x[0-9a-f]+ +(0x[0-9a-f]+) (.+)$")
    set(section "${CMAKE_MATCH_1}")
    set(size "${CMAKE_MATCH_2}")
    set(file "${CMAKE_MATCH_3}")
  elseif(pending AND line MATCHES "^ +0x[0-9a-f]+ +(0x[0-9a-f]+) (.+)$")
    set(section "${pending}")
    set(size "${CMAKE_MATCH_1}")
    set(file "${CMAKE_MATCH_2}")
  else()
    set(pending "")
    continue()
  endif()
  set(pending "")
  if(size STREQUAL "0x0" OR NOT section MATCHES "^[.](text|rodata|data|bss)([.]|$)")
    continue()
  endif()
  # "archive(member)" in the map is "archive:member" in a script.
  if(file MATCHES "^(.+)[(]([^()]+)[)]$")
    set(file "${CMAKE_MATCH_1}:${CMAKE_MATCH_2}")
  endif()
  string(APPEND keeps "    KEEP(${file}(${section}))\n")
endforeach()

# 0x2FE00000: unmapped on the board, and within branch range of the code at 0x30000000 (the
# 4 MB of a Thumb BL as well), so calls out of the kept sections still link.
set(script "/* Generated from ${MAP} by DiscardedSections.cmake. */\n")
if(keeps)
  string(APPEND script ".discarded 0x2FE00000 (INFO) :\n  {\n${keeps}  }\n")
endif()
file(WRITE "${OUT}.tmp" "${script}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
