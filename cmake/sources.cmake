# Reads the source folders of cmake/sources.txt and the warnings of
# cmake/warnings.txt (the gem's extconf reads the same two files).
get_filename_component(KELVANE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/sources.txt ${CMAKE_CURRENT_LIST_DIR}/warnings.txt)

set(KELVANE_CORE_SOURCES "")
set(KELVANE_RENDER_SOURCES "")
set(KELVANE_BINDING_SOURCES "")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/sources.txt kelvane_source_lines REGEX "^[a-z]")
foreach(line ${kelvane_source_lines})
  string(REGEX MATCH "^([^ ]+) +([a-z]+)" _ "${line}")
  set(folder ${CMAKE_MATCH_1})
  set(part ${CMAKE_MATCH_2})
  file(GLOB folder_sources CONFIGURE_DEPENDS ${KELVANE_ROOT}/${folder}/*.cpp)
  if(part STREQUAL "engine")
    list(APPEND KELVANE_CORE_SOURCES ${folder_sources})
  elseif(part STREQUAL "render")
    list(APPEND KELVANE_RENDER_SOURCES ${folder_sources})
  elseif(part STREQUAL "extension")
    list(APPEND KELVANE_BINDING_SOURCES ${folder_sources})
  else()
    message(FATAL_ERROR "cmake/sources.txt: unknown part '${part}' for ${folder}/")
  endif()
endforeach()

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/warnings.txt kelvane_warning_lines REGEX "^-")
string(JOIN " " kelvane_warning_text ${kelvane_warning_lines})
separate_arguments(KELVANE_WARNINGS UNIX_COMMAND "${kelvane_warning_text}")
