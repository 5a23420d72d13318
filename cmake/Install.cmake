# Install rules: `cmake --install build` (as root, prefix /usr) puts the
# program, its desktop entry and icon, the network-service removal script and
# its polkit action where the desktop and polkit look for them. Staging into
# another prefix or DESTDIR works the same for packaging.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(TARVO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging)
get_filename_component(TARVO_UNINSTALL_SCRIPT_NAME "${TARVO_UNINSTALL_SCRIPT_PATH}" NAME)
set(TARVO_UNINSTALL_SCRIPT_DIR ${CMAKE_INSTALL_LIBEXECDIR}/tarvo-tun)

install(TARGETS tarvo-tun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TARVO_PACKAGING_DIR}/tarvo-tun.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TARVO_PACKAGING_DIR}/tarvo-tun.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The pixel renditions too, for docks and switchers that read no SVG.
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${TARVO_PACKAGING_DIR}/icons/tarvo-tun-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME tarvo-tun.png)
endforeach()

# Runs as root: 0755 and, installed by root, root-owned. The program refuses
# it otherwise (the file and every folder above it must be root's alone).
install(PROGRAMS ${TARVO_PACKAGING_DIR}/uninstall-daemon.sh
  DESTINATION ${TARVO_UNINSTALL_SCRIPT_DIR} RENAME ${TARVO_UNINSTALL_SCRIPT_NAME})

# polkit reads actions from /usr/share/polkit-1/actions only; the action
# names the script by the path the program runs it from.
configure_file(${TARVO_PACKAGING_DIR}/com.tarvo.tun.uninstall-daemon.policy.in
  ${CMAKE_BINARY_DIR}/packaging/com.tarvo.tun.uninstall-daemon.policy @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/com.tarvo.tun.uninstall-daemon.policy
  DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

install(CODE "
  set(_script \"\${CMAKE_INSTALL_PREFIX}/${TARVO_UNINSTALL_SCRIPT_DIR}/${TARVO_UNINSTALL_SCRIPT_NAME}\")
  if(NOT _script STREQUAL \"${TARVO_UNINSTALL_SCRIPT_PATH}\")
    message(STATUS \"Note: the program runs the removal script from ${TARVO_UNINSTALL_SCRIPT_PATH}, \"
      \"this install puts it at \${_script} (install with --prefix /usr, or set TARVO_UNINSTALL_SCRIPT_PATH)\")
  endif()
  execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND NOT _uid STREQUAL \"0\")
    message(STATUS \"Note: installed as uid \${_uid}; the removal script must be owned by root to be run\")
  endif()
")

# `cpack -G DEB` in the build folder makes a Debian package of the above.
# Node names carry flag emoji, which need a colour emoji font to show.
set(CPACK_PACKAGE_NAME tarvo-tun)
set(CPACK_PACKAGE_VERSION ${TARVO_SHORT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tarvo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client for the Tarvo TUN network service")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_STRIP_FILES ON)
include(CPack)
