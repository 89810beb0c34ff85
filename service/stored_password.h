#pragma once

#include "settings/settings_file.h"

#include <filesystem>
#include <string>

namespace service {

enum class Side { Origem, Destino };

// The one place where the service opens and seals stored passwords, with the key of the
// user it runs as (the same key file the window uses for that user).

// The settings file's values, passwords in clear text, with one notice for each stored
// password that could not be opened (that password is then empty).
settings::LoadedSettings readSettingsWithPasswords(const std::filesystem::path& file);

// Seals `password` for that side's connection as the file names it and writes it as its
// `Senha`; nothing else in the file changes. Throws std::runtime_error when the key or the file cannot be written.
void storePassword(const std::filesystem::path& file, Side side, const std::string& password);

}  // namespace service
