# Fails when a source file includes a header of a folder it must not depend
# on, or when a folder's library links such a folder's library. The levels:
# core/ <- shell/ and the subsystems (models/ <- chat/, tts/) <- app/; tools/
# build on core/ alone; tests/ may use anything.
# Run as: cmake -DSOURCE_DIR=<repository root> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# The folders each folder may include from and link (its own included).
set(allowed_core core)
set(allowed_shell core shell)
set(allowed_models core models)
set(allowed_chat core models chat)
set(allowed_tts core models tts)
set(allowed_app core shell models chat tts app)
set(allowed_tools core tools)
set(folders core shell models chat tts app tools)

set(violations "")
# Notes `what` (an include or a link of `target`'s folder) as a violation
# unless `folder` may depend on `target`.
function(check_dependency folder target what)
  if(NOT target OR target IN_LIST allowed_${folder})
    return()
  endif()
  list(JOIN allowed_${folder} "/, " may)
  set(violations ${violations} "${what}: ${folder}/ may depend only on ${may}/" PARENT_SCOPE)
endfunction()

foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(NOT header MATCHES "^([^/]+)/")
        continue()
      endif()
      if(CMAKE_MATCH_1 IN_LIST folders)
        check_dependency(${folder} "${CMAKE_MATCH_1}" "${source} includes ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

# The same rule for the libraries each folder's CMakeLists.txt links.
set(library_core core)
set(library_platform shell)
set(library_shell shell)
set(library_models models)
set(library_chat chat)
set(library_tts tts)
set(library_app app)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE lists RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/CMakeLists.txt")
  foreach(list_file IN LISTS lists)
    file(READ "${SOURCE_DIR}/${list_file}" text)
    string(REGEX MATCHALL "target_link_libraries\\([^)]*\\)" calls "${text}")
    foreach(call IN LISTS calls)
      # Drop the target being linked; the rest are the libraries it links.
      string(REGEX REPLACE "^target_link_libraries\\([ \t\n]*[^ \t\n)]+" "" call "${call}")
      string(REGEX MATCHALL "velmora_[a-z_]+" names "${call}")
      foreach(name IN LISTS names)
        string(REGEX REPLACE "^velmora_" "" library "${name}")
        check_dependency(${folder} "${library_${library}}" "${list_file} links ${name}")
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "dependencies that break the folder levels:\n  ${text}")
endif()
