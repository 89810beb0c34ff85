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

# Two packages from one source: `replicador`, the desktop program (window, tray, menu entry,
# autostart; Qt Widgets), and `replicadord`, the service for servers (the program, its
# systemd units, the SQL of contrib/ and a settings template; Qt Core only). Every file
# belongs to the component of its package.
set(_desktop COMPONENT desktop)
set(_service COMPONENT service)
set(_service_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/replicadord)
set(_service_datadir ${CMAKE_INSTALL_DATAROOTDIR}/replicador)

# The program ----------------------------------------------------------------------------
install(TARGETS replicador RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ${_desktop})

# Menu entry, icons and manual page --------------------------------------------------------
install(FILES ${_pkg_src}/replicador.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications ${_desktop})
install(FILES ${PROJECT_SOURCE_DIR}/app/icons/replicador.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps ${_desktop})
# Rendered once from app/icons/replicador.svg by packaging/render-icons.sh.
foreach(_size 48 256)
  install(FILES ${_pkg_src}/icons/replicador-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME replicador.png ${_desktop})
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
install(FILES ${_pkg_bin}/gz/replicador.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 ${_desktop})
# Each package has its own documents folder with the copyright and the source's changelog.
install(FILES ${_pkg_src}/copyright ${_pkg_bin}/gz/changelog.Debian.gz DESTINATION ${_pkg_docdir} ${_desktop})
install(FILES ${_pkg_src}/copyright ${_pkg_bin}/gz/changelog.Debian.gz DESTINATION ${_service_docdir} ${_service})

# XDG autostart --------------------------------------------------------------------------
# The system configuration folder follows the prefix given at install time, by the rules
# of GNUInstallDirs: /etc for /usr (so /etc/xdg/autostart in the package), /etc/opt/NAME
# for /opt/NAME, PREFIX/etc otherwise.
install(CODE "
  set(_replicador_autostart_file \"${_pkg_src}/replicador-autostart.desktop\")
  set(_replicador_sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")
" ${_desktop})
install(SCRIPT ${_pkg_src}/install-autostart.cmake ${_desktop})

# The origin's SQL and a settings template -------------------------------------------------
# The change log, its triggers and the two accounts, beside a commented settings file that
# an administrator copies into place (README: the service, step by step).
file(GLOB _contrib_sql CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/contrib/*.sql)
install(FILES ${_contrib_sql} ${PROJECT_SOURCE_DIR}/contrib/Replica.ini.example DESTINATION ${_service_datadir}
        ${_service})
# The desktop program's users set up their origin too: the same SQL among its examples.
install(FILES ${_contrib_sql} DESTINATION ${_pkg_docdir}/examples ${_desktop})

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
# replicadord, its manual page and its systemd units (installed, never enabled): every
# packaging/*.service(.in) and *.timer(.in). In a unit, @REPLICADORD_EXEC_START@ is the
# program's path under the prefix given at install time. The service only reads the
# settings folder: it writes nothing there.
set(REPLICADORD_UNITS "")
if(TARGET replicadord)
  install(TARGETS replicadord RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ${_service})
  # The program's path is filled in at install time, when the prefix is known.
  set(REPLICADORD_EXEC_START "@REPLICADORD_EXEC_START@")
  file(GLOB _unit_sources CONFIGURE_DEPENDS ${_pkg_src}/*.service ${_pkg_src}/*.service.in ${_pkg_src}/*.timer
       ${_pkg_src}/*.timer.in)
  set(_units "")
  set(_timers "")
  foreach(_source ${_unit_sources})
    get_filename_component(_unit "${_source}" NAME)
    string(REGEX REPLACE "\\.in$" "" _unit "${_unit}")
    configure_file(${_source} ${_pkg_bin}/unit/${_unit} @ONLY)
    if(_unit MATCHES "\\.timer$")
      list(APPEND _timers ${_unit})
    else()
      list(APPEND _units ${_unit})
    endif()
  endforeach()
  # Timers first: stopped before the services they start.
  list(APPEND _timers ${_units})
  list(JOIN _timers " " REPLICADORD_UNITS)
  install(CODE "
    set(_replicadord_unit_dir \"${_pkg_bin}/unit\")
    set(_replicadord_units \"${_timers}\")
    set(_replicadord_bindir \"${CMAKE_INSTALL_BINDIR}\")
  " ${_service})
  install(SCRIPT ${_pkg_src}/install-unit.cmake ${_service})
  configure_file(${_pkg_src}/replicadord.8.in ${_pkg_bin}/replicadord.8 @ONLY)
  add_custom_command(OUTPUT ${_pkg_bin}/gz/replicadord.8.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg_bin}/gz
    COMMAND ${CMAKE_COMMAND} -E copy ${_pkg_bin}/replicadord.8 ${_pkg_bin}/gz/replicadord.8
    COMMAND gzip -9nf ${_pkg_bin}/gz/replicadord.8
    DEPENDS ${_pkg_bin}/replicadord.8
    COMMENT "Compressing replicadord.8"
    VERBATIM)
  add_custom_target(replicadord_manual ALL DEPENDS ${_pkg_bin}/gz/replicadord.8.gz)
  install(FILES ${_pkg_bin}/gz/replicadord.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 ${_service})
endif()

# The maintainer scripts of both packages, in control/<package>/: each takes the shared
# parts (the group and the settings folder) from one text.
foreach(_part setup purge)
  configure_file(${_pkg_src}/shared-${_part}.sh.in ${_pkg_bin}/control/shared-${_part}.sh @ONLY)
  string(TOUPPER ${_part} _upper)
  file(READ ${_pkg_bin}/control/shared-${_part}.sh REPLICADOR_SHARED_${_upper})
  string(STRIP "${REPLICADOR_SHARED_${_upper}}" REPLICADOR_SHARED_${_upper})
endforeach()
foreach(_package replicador replicadord)
  foreach(_script postinst prerm postrm)
    if(EXISTS ${_pkg_src}/${_package}.${_script}.in)
      configure_file(${_pkg_src}/${_package}.${_script}.in ${_pkg_bin}/control/${_package}/${_script} @ONLY)
    endif()
  endforeach()
endforeach()
configure_file(${_pkg_src}/conffiles ${_pkg_bin}/control/replicador/conffiles COPYONLY)

# The Debian packages --------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME replicador)
set(CPACK_PACKAGE_VENDOR Brisel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${REPLICADOR_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL desktop service)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE replicador)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${REPLICADOR_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${REPLICADOR_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# The client library is opened with dlopen, out of dpkg-shlibdeps' sight; the maintainer
# scripts use addgroup and adduser.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME replicador)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "libmariadb3, adduser")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SUGGESTS replicadord)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
"keeps a destination MySQL database in step with an origin (tray program)
Replicador lives in the system tray and keeps a destination MySQL or MariaDB
database in step with an origin database. Triggers in the origin record every
change in a change-log table; at each poll interval the program copies or
deletes the named rows in the destination and removes each record it applied.
A record that fails stays in the log and is tried again in the next cycle.
.
This package holds the desktop program: its window, tray icon, menu entry and
an autostart entry. The package replicadord does the same as a service on a
server without a desktop.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_CONTROL_EXTRA
    ${_pkg_bin}/control/replicador/postinst ${_pkg_bin}/control/replicador/postrm
    ${_pkg_bin}/control/replicador/conffiles)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME replicadord)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "libmariadb3, adduser")
# The README's steps make the accounts and the change log with the mariadb client, from the
# service's machine; the service itself never runs it.
set(CPACK_DEBIAN_SERVICE_PACKAGE_RECOMMENDS "mariadb-client")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION database)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION
"keeps a destination MySQL database in step with an origin (service)
replicadord keeps a destination MySQL or MariaDB database in step with an
origin database, without a window, under systemd. Triggers in the origin
record every change in a change-log table; at each poll interval the service
copies or deletes the named rows in the destination and removes each record it
applied. It follows a Galera cluster through the loss of a node.
.
This package holds the service, its systemd units (not enabled), the SQL that
sets up the origin's change log and triggers, and a settings template. It
needs no graphical library.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${_pkg_bin}/control/replicadord/postinst ${_pkg_bin}/control/replicadord/prerm
    ${_pkg_bin}/control/replicadord/postrm)
include(CPack)
