# Run by CPack after it has staged the files of one package and before it packs them:
# writes the package-kind marker ("deb", "rpm" or "tar") beside the program in its version
# folder,
# and leaves the polkit action out of the per-user archive (polkit reads actions only from
# the system's own folder, so one under ~/.local would do nothing).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(kind deb)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(kind rpm)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(kind tar)
else()
  message(FATAL_ERROR "no package kind for the CPack generator ${CPACK_GENERATOR}")
endif()

file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/orvo")
list(FILTER programs INCLUDE REGEX "/bin/orvo$")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one staged bin/orvo below ${CPACK_TEMPORARY_INSTALL_DIRECTORY}, found: ${programs}")
endif()
get_filename_component(bin "${programs}" DIRECTORY)
get_filename_component(prefix "${bin}" DIRECTORY)
file(WRITE "${prefix}/${CPACK_ORVO_MODULE_DIR}/package-kind" "${kind}\n")
if(kind STREQUAL "tar")
  file(REMOVE_RECURSE "${prefix}/share/polkit-1")
endif()
