# SPDX-License-Identifier: Apache-2.0
# CPack pre-build script: strips what Debian's dh_strip strips, in the
# staging tree — debug symbols of static libraries, .comment and .note
# sections of programs and shared libraries (CPACK_STRIP_FILES strips only
# their symbols).
find_program(STRIP_EXECUTABLE NAMES strip REQUIRED)
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(f IN LISTS _files)
  if(IS_SYMLINK "${f}")
    continue()
  endif()
  if(f MATCHES "\\.a$")
    execute_process(COMMAND ${STRIP_EXECUTABLE} --strip-debug --remove-section=.comment --remove-section=.note
      --enable-deterministic-archives "${f}" COMMAND_ERROR_IS_FATAL ANY)
  elseif(f MATCHES "/bin/[^/]+$|\\.so(\\.[0-9]+)*$")
    file(READ "${f}" _magic LIMIT 4 HEX)
    if(_magic STREQUAL "7f454c46")
      execute_process(COMMAND ${STRIP_EXECUTABLE} --remove-section=.comment --remove-section=.note "${f}"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
endforeach()
