#pragma once

#include "service/stored_password.h"

#include <filesystem>
#include <ostream>

namespace service {

// --set-password: before asking for anything, checks that this user's key is the one the
// service opens passwords with, that the settings file is there and can be written, and
// that the key can be used; then reads the password, stores it sealed for `side` and
// tells `out` what it is bound to. Throws std::runtime_error with the reason.
int setPasswordCommand(const std::filesystem::path& settingsFile, Side side, std::ostream& out);

}  // namespace service
