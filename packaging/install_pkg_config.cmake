# Run by the install: the pkg-config files, with the prefix they are
# installed under, normalised (no "//", no "..", no trailing "/"), and
# without DESTDIR, which file(INSTALL) adds.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE TGAWR_PC_PREFIX)
string(REGEX REPLACE "(.)/$" "\\1" TGAWR_PC_PREFIX "${TGAWR_PC_PREFIX}")
foreach(pc ovra ovra-host)
  configure_file(${pc_templates}/${pc}.pc.in ${pc_templates}/${pc}.pc @ONLY)
  file(INSTALL ${pc_templates}/${pc}.pc DESTINATION "${CMAKE_INSTALL_PREFIX}/${pc_dir}")
endforeach()
