# Settings that differ per CPack generator (CPACK_GENERATOR names the one running).
if(CPACK_GENERATOR STREQUAL "TGZ")
  # The per-user archive unpacks into ~/.local: bin/, lib/, share/ at its top.
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-user-${CPACK_ORVO_ARCH}")
endif()
