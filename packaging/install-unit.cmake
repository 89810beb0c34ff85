# Installs the systemd unit of replicadord, naming the program under the prefix given at
# install time. Set before it: _replicadord_unit (the unit, configured but for the program's
# path) and _replicadord_bindir.

set(_replicadord_bin "${_replicadord_bindir}")
if(NOT IS_ABSOLUTE "${_replicadord_bin}")
  set(_replicadord_bin "${CMAKE_INSTALL_PREFIX}/${_replicadord_bin}")
endif()
set(REPLICADORD_EXEC_START "${_replicadord_bin}/replicadord")
get_filename_component(_replicadord_unit_dir "${_replicadord_unit}" DIRECTORY)
configure_file("${_replicadord_unit}" "${_replicadord_unit_dir}/installed/replicadord.service" @ONLY)
# The nightly verification: its service and its timer, installed and not enabled.
configure_file("${_replicadord_unit_dir}/replicadord-verify.service"
               "${_replicadord_unit_dir}/installed/replicadord-verify.service" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     FILES "${_replicadord_unit_dir}/installed/replicadord.service"
           "${_replicadord_unit_dir}/installed/replicadord-verify.service"
           "${_replicadord_unit_dir}/replicadord-verify.timer")
