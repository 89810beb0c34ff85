# Installs the XDG autostart entry into the system configuration folder of the prefix
# given at install time. Set before it: _replicador_autostart_file, _replicador_sysconfdir.

if(IS_ABSOLUTE "${_replicador_sysconfdir}")
  set(_replicador_etc "${_replicador_sysconfdir}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(_replicador_etc "/${_replicador_sysconfdir}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/([^/]+)/?$")
  set(_replicador_etc "/${_replicador_sysconfdir}/opt/${CMAKE_MATCH_1}")
else()
  set(_replicador_etc "${CMAKE_INSTALL_PREFIX}/${_replicador_sysconfdir}")
endif()

file(INSTALL DESTINATION "${_replicador_etc}/xdg/autostart" TYPE FILE
     FILES "${_replicador_autostart_file}" RENAME replicador.desktop)
