# Read by cpack once for each generator it runs.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Everything an install holds, and Debian's changelog and copyright.
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_TGAWR_DEBIAN_PROJECT})
endif()
