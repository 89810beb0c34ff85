#pragma once

#include "service/stored_password.h"

#include <filesystem>
#include <ostream>

namespace service {

// Where the password comes from: read (see readPassword), or none at all (--no-password).
enum class PasswordSource { Read, None };

// --set-password: before asking for anything, checks that this user's key is the one the
// service opens passwords with, that the settings file is there and can be written, and
// that the key can be used. When the other section holds a password typed in clear text,
// or one sealed for other values (or in the old form bound to none), it says so with the
// values and seals only once confirmed at a terminal. Then reads the password, kept byte
// for byte but the line break, refuses an empty one unless `source` is None, stores it
// sealed for `side` and tells `out` what it is bound to. Throws std::runtime_error with
// the reason.
int setPasswordCommand(const std::filesystem::path& settingsFile, Side side, PasswordSource source, std::ostream& out);

}  // namespace service
