# SPDX-License-Identifier: MIT
# Removes the files of install_manifest.txt (cmake -DMANIFEST=FILE -P
# Uninstall.cmake, or the target `uninstall`) and then every folder that
# this leaves empty, walking up from each file no higher than the prefix:
# the longest folder all the files share.
if(NOT DEFINED MANIFEST OR NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "no install manifest ${MANIFEST}: install first (cmake --install)")
endif()
file(STRINGS "${MANIFEST}" files)
if(NOT files)
  message(STATUS "nothing installed")
  return()
endif()

# Whether `path` lies inside the folder `folder` (compared as text, so no
# character of a path counts as a pattern).
function(inside path folder result)
  string(LENGTH "${folder}/" length)
  string(SUBSTRING "${path}" 0 ${length} head)
  if(head STREQUAL "${folder}/")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

list(GET files 0 first)
get_filename_component(prefix "${first}" DIRECTORY)
foreach(path IN LISTS files)
  inside("${path}" "${prefix}" in)
  while(NOT in AND NOT prefix STREQUAL "/")
    get_filename_component(prefix "${prefix}" DIRECTORY)
    inside("${path}" "${prefix}" in)
  endwhile()
endforeach()

set(folders)
foreach(path IN LISTS files)
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()
list(REMOVE_DUPLICATES folders)

# Each file's folder, and the ones above it, while they are empty; a folder
# shared with one not yet looked at goes when the last of them is.
foreach(folder IN LISTS folders)
  inside("${folder}" "${prefix}" in)
  while(in AND IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(GLOB left "${folder}/*" "${folder}/.*")
    if(left)
      break()
    endif()
    message(STATUS "Removing the empty folder ${folder}")
    file(REMOVE_RECURSE "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
    inside("${folder}" "${prefix}" in)
  endwhile()
endforeach()
