# SPDX-License-Identifier: Apache-2.0
# CPack post-build script: brings each .deb to what Debian wants whatever
# the builder's umask, and drops the maintainer scripts CPack writes for
# libraries (they only call ldconfig, which the packages' ldconfig trigger
# does already):
#   directories 0755, files 0755 when executable and 0644 otherwise, in the
#   control part and the data part; owner root:root.
find_program(DPKG_DEB_EXECUTABLE dpkg-deb REQUIRED)
set(_ldconfig_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(_ldconfig_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(_name "${deb}" NAME_WE)
  set(_tree "${CPACK_TOPLEVEL_DIRECTORY}/finish/${_name}")
  file(REMOVE_RECURSE "${_tree}")
  file(MAKE_DIRECTORY "${_tree}")
  execute_process(COMMAND ${DPKG_DEB_EXECUTABLE} --raw-extract "${deb}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
  foreach(s postinst postrm)
    if(EXISTS "${_tree}/DEBIAN/${s}")
      file(READ "${_tree}/DEBIAN/${s}" _text)
      if(_text STREQUAL _ldconfig_${s})
        file(REMOVE "${_tree}/DEBIAN/${s}")
      elseif(_text MATCHES "ldconfig")
        message(FATAL_ERROR "${deb}: ${s} calls ldconfig; the ldconfig trigger does that")
      endif()
    endif()
  endforeach()
  file(GLOB_RECURSE _entries LIST_DIRECTORIES true "${_tree}/*")
  foreach(e IN LISTS _entries)
    if(IS_SYMLINK "${e}")
      continue()
    elseif(IS_DIRECTORY "${e}")
      file(CHMOD "${e}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    else()
      execute_process(COMMAND test -x "${e}" RESULT_VARIABLE _not_exec)
      if(_not_exec)
        file(CHMOD "${e}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      else()
        file(CHMOD "${e}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
          WORLD_READ WORLD_EXECUTE)
      endif()
    endif()
  endforeach()
  file(CHMOD "${_tree}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND ${DPKG_DEB_EXECUTABLE} --root-owner-group -Zxz --build "${_tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${_tree}")
endforeach()
