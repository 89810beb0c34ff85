# Installation, desktop integration and the Debian package of Replicador.
# Included by the top-level CMakeLists.txt once the targets exist.

if(NOT TARGET replicador OR WIN32 OR APPLE)
  return()
endif()

include(GNUInstallDirs)

set(_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pkg_bin ${PROJECT_BINARY_DIR}/packaging)
set(_pkg_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/replicador)

set(REPLICADOR_DEB_MAINTAINER "Brisel <replicador@brisel.com.br>" CACHE STRING
    "Maintainer named in the Debian package (Name <address>)")
set(REPLICADOR_DEB_RELEASE 1 CACHE STRING "Debian revision of the package")
set(REPLICADOR_DEB_VERSION "${PROJECT_VERSION}-${REPLICADOR_DEB_RELEASE}")

# The program ----------------------------------------------------------------------------
install(TARGETS replicador RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Menu entry, icons and manual page --------------------------------------------------------
install(FILES ${_pkg_src}/replicador.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/icons/replicador.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
# Rendered once from app/icons/replicador.svg by packaging/render-icons.sh.
foreach(_size 48 256)
  install(FILES ${_pkg_src}/icons/replicador-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME replicador.png)
endforeach()

# Debian wants these compressed with gzip -9n (no name, no time stamp): made at build time.
set(_pkg_gzipped)
foreach(_name changelog.Debian replicador.1)
  set(_input ${_pkg_bin}/${_name})
  configure_file(${_pkg_src}/${_name}.in ${_input} @ONLY)
  add_custom_command(OUTPUT ${_pkg_bin}/gz/${_name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg_bin}/gz
    COMMAND ${CMAKE_COMMAND} -E copy ${_input} ${_pkg_bin}/gz/${_name}
    COMMAND gzip -9nf ${_pkg_bin}/gz/${_name}
    DEPENDS ${_input}
    COMMENT "Compressing ${_name}"
    VERBATIM)
  list(APPEND _pkg_gzipped ${_pkg_bin}/gz/${_name}.gz)
endforeach()
add_custom_target(replicador_package_docs ALL DEPENDS ${_pkg_gzipped})
install(FILES ${_pkg_bin}/gz/replicador.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg_src}/copyright ${_pkg_bin}/gz/changelog.Debian.gz DESTINATION ${_pkg_docdir})

# XDG autostart --------------------------------------------------------------------------
# The system configuration folder follows the prefix given at install time, by the rules
# of GNUInstallDirs: /etc for /usr (so /etc/xdg/autostart in the package), /etc/opt/NAME
# for /opt/NAME, PREFIX/etc otherwise.
install(CODE "
  set(_replicador_autostart_file \"${_pkg_src}/replicador-autostart.desktop\")
  set(_replicador_sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")
")
install(SCRIPT ${_pkg_src}/install-autostart.cmake)

# The settings folder --------------------------------------------------------------------
# The program creates its settings file only in an existing folder: the package makes it,
# group replicador, writable by that group. A folder the system owns is left alone.
get_filename_component(REPLICADOR_SETTINGS_DIR "${REPLICADOR_SETTINGS_FILE}" DIRECTORY)
set(_system_dirs / /bin /boot /dev /etc /home /lib /lib32 /lib64 /media /mnt /opt /proc /root
    /run /sbin /srv /sys /tmp /usr /var /var/lib /var/tmp /var/log /usr/local /etc/xdg)
if(NOT IS_ABSOLUTE "${REPLICADOR_SETTINGS_DIR}" OR REPLICADOR_SETTINGS_DIR IN_LIST _system_dirs
   OR REPLICADOR_SETTINGS_DIR MATCHES "^/(usr|proc|sys|dev|run|tmp|boot)(/|$)"
   OR REPLICADOR_SETTINGS_DIR MATCHES "[\"'`$\\\\]")
  message(STATUS "Package: the settings folder '${REPLICADOR_SETTINGS_DIR}' is not one the package "
                 "may own; its maintainer scripts leave it alone")
  set(REPLICADOR_SETTINGS_DIR "")
endif()
# The service ---------------------------------------------------------------------------
# replicadord, its manual page and its systemd unit (installed, never enabled). The unit
# may write the settings folder; "-" lets it start when that folder is missing.
if(TARGET replicadord)
  install(TARGETS replicadord RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(REPLICADOR_SETTINGS_DIR)
    set(REPLICADORD_SETTINGS_PATHS "ReadWritePaths=-${REPLICADOR_SETTINGS_DIR}")
  else()
    set(REPLICADORD_SETTINGS_PATHS "")
  endif()
  # The program's path is filled in at install time, when the prefix is known.
  set(REPLICADORD_EXEC_START "@REPLICADORD_EXEC_START@")
  configure_file(${_pkg_src}/replicadord.service.in ${_pkg_bin}/unit/replicadord.service @ONLY)
  configure_file(${_pkg_src}/replicadord-verify.service.in ${_pkg_bin}/unit/replicadord-verify.service @ONLY)
  configure_file(${_pkg_src}/replicadord-verify.timer ${_pkg_bin}/unit/replicadord-verify.timer COPYONLY)
  install(CODE "
    set(_replicadord_unit \"${_pkg_bin}/unit/replicadord.service\")
    set(_replicadord_bindir \"${CMAKE_INSTALL_BINDIR}\")
  ")
  install(SCRIPT ${_pkg_src}/install-unit.cmake)
  configure_file(${_pkg_src}/replicadord.8.in ${_pkg_bin}/replicadord.8 @ONLY)
  add_custom_command(OUTPUT ${_pkg_bin}/gz/replicadord.8.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg_bin}/gz
    COMMAND ${CMAKE_COMMAND} -E copy ${_pkg_bin}/replicadord.8 ${_pkg_bin}/gz/replicadord.8
    COMMAND gzip -9nf ${_pkg_bin}/gz/replicadord.8
    DEPENDS ${_pkg_bin}/replicadord.8
    COMMENT "Compressing replicadord.8"
    VERBATIM)
  add_custom_target(replicadord_manual ALL DEPENDS ${_pkg_bin}/gz/replicadord.8.gz)
  install(FILES ${_pkg_bin}/gz/replicadord.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()

configure_file(${_pkg_src}/postinst.in ${_pkg_bin}/control/postinst @ONLY)
configure_file(${_pkg_src}/postrm.in ${_pkg_bin}/control/postrm @ONLY)
configure_file(${_pkg_src}/conffiles ${_pkg_bin}/control/conffiles COPYONLY)

# The Debian package ---------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME replicador)
set(CPACK_PACKAGE_VENDOR Brisel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${REPLICADOR_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps a destination MySQL database in step with an origin")
set(CPACK_PACKAGE_DESCRIPTION
"Replicador lives in the system tray and keeps a destination MySQL or MariaDB
database in step with an origin database. Triggers in the origin record every
change in a change-log table; at each poll interval the program copies or
deletes the named rows in the destination and removes each record it applied.
A record that fails stays in the log and is tried again in the next cycle.
The service replicadord does the same on a server without a desktop, under
systemd, and follows a Galera cluster through the loss of a node.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME replicador)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${REPLICADOR_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${REPLICADOR_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The client library is opened with dlopen, out of dpkg-shlibdeps' sight; the maintainer
# scripts use addgroup and adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmariadb3, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${_pkg_bin}/control/postinst ${_pkg_bin}/control/postrm ${_pkg_bin}/control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
