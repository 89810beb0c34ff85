#pragma once

#include "settings/settings_file.h"

#include <filesystem>
#include <string>

namespace service {

enum class Side { Origem, Destino };

// The one place where the service opens and seals stored passwords, with the key of the
// user it runs as (the same key file the window uses for that user).

// The settings file's values, passwords in clear text; a side whose sealed password cannot
// be used has none and says why in its `loginRefusal`. The file is opened once. Throws
// StartupError when it is missing or refused: the service never runs on the defaults.
settings::LoadedSettings readSettingsWithPasswords(const std::filesystem::path& file);

// Seals `password` for that side, bound to both connections as the file names them, and
// writes it as its `Senha`; nothing else in the file changes, but the other side's "enc3:"
// value that opens for these values, sealed anew in the form that records them. Throws
// std::runtime_error when the key or the file cannot be written.
void storePassword(const std::filesystem::path& file, Side side, const std::string& password);

}  // namespace service
