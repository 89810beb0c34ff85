# Installs the systemd units of replicadord, naming the program under the prefix given at
# install time. Set before it: _replicadord_unit_dir (the units, configured but for the
# program's path), _replicadord_units (their names) and _replicadord_bindir.

set(_replicadord_bin "${_replicadord_bindir}")
if(NOT IS_ABSOLUTE "${_replicadord_bin}")
  set(_replicadord_bin "${CMAKE_INSTALL_PREFIX}/${_replicadord_bin}")
endif()
set(REPLICADORD_EXEC_START "${_replicadord_bin}/replicadord")
foreach(_unit ${_replicadord_units})
  configure_file("${_replicadord_unit_dir}/${_unit}" "${_replicadord_unit_dir}/installed/${_unit}" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
       FILES "${_replicadord_unit_dir}/installed/${_unit}")
endforeach()
