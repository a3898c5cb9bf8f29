# Joins the page's stylesheet at build time: the parts that LIST (ui/styles.css)
# imports, in its order, one blank line between two, into OUTPUT, a
# stylesheet without imports. Every .css file of PARTS_DIR must be imported
# once, so that no part is left out by mistake.
#   cmake -DLIST=... -DPARTS_DIR=... -DOUTPUT=... -P join_styles.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${LIST}" list_text)
get_filename_component(list_dir "${LIST}" DIRECTORY)
# The quotes end each match: the list's semicolons would split a CMake list.
string(REGEX MATCHALL "@import \"[^\"]+\"" imports "${list_text}")
set(joined "")
set(named "")
foreach(import IN LISTS imports)
  string(REGEX REPLACE "^@import \"([^\"]+)\"$" "\\1" relative "${import}")
  get_filename_component(part "${list_dir}/${relative}" ABSOLUTE)
  if(part IN_LIST named)
    message(FATAL_ERROR "${LIST} imports ${relative} twice")
  endif()
  list(APPEND named "${part}")
  file(READ "${part}" text)
  if(NOT joined STREQUAL "")
    string(APPEND joined "\n")
  endif()
  string(APPEND joined "${text}")
endforeach()
file(GLOB parts "${PARTS_DIR}/*.css")
foreach(part IN LISTS parts)
  if(NOT part IN_LIST named)
    message(FATAL_ERROR "${part} is not imported by ${LIST}")
  endif()
endforeach()
# Written beside and renamed: an older build tree's link to the source list
# is replaced, never written through.
file(WRITE "${OUTPUT}.part" "${joined}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
