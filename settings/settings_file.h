#pragma once

#include "settings/connection_profile.h"
#include "settings/secret_box.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace settings {

// The eleven values of the settings file that a save writes, and the TLS keys of each side
// that it only reads. `tempo` is the interval as text, as stored: reading it as a number is
// up to the caller.
struct SettingsValues {
    ConnectionProfile origem;
    ConnectionProfile destino;
    std::string tempo;

    friend bool operator==(const SettingsValues&, const SettingsValues&) = default;
};

// What a missing file, section or key stands for.
ConnectionProfile defaultProfile();
SettingsValues defaultSettings();

// The pause before each change, [Tempo] Pausa in milliseconds: read at start-up only, never
// written. Absent or not a whole number it is 1000; other values are held to 0..60000.
inline constexpr int kDefaultPauseMs = 1000;
inline constexpr int kMaxPauseMs = 60000;
std::chrono::milliseconds readPause(const std::filesystem::path& file);

// The values with their passwords opened (a side whose sealed password is not used has
// none and its `loginRefusal` says why; see openStoredPasswords) and the pause: everything
// the window and the service read at start-up, in one reading of the file. A missing file
// gives the defaults; a file that is there but refused (see IniFile::refusal) gives the
// defaults with both sides refused, so that nothing logs in on values no one saved.
struct LoadedSettings {
    SettingsValues values;
    std::chrono::milliseconds pause{kDefaultPauseMs};
    bool missing = false;
    std::string refusal;  // IniFile::refusal(): empty unless the file was refused
};
LoadedSettings loadSettings(const std::filesystem::path& file, const SecretBox& secrets);

// The values as stored: each `senha` in its stored form (sealed or typed), nothing opened.
// A missing or refused file gives the defaults.
SettingsValues readStoredSettings(const std::filesystem::path& file);

// loadSettings' values.
SettingsValues readSettings(const std::filesystem::path& file, const SecretBox& secrets);

// Writes all eleven values, changed or not: Origem, then Destino (Endereco, Porta, Banco,
// Usuario, Senha), then Tempo. Passwords are stored protected, bound to their section and
// both connections. A failing key stops the writing with IniFile's exception; the keys written
// before it stay written.
void writeSettings(const std::filesystem::path& file, const SettingsValues& values, SecretBox& secrets);

}  // namespace settings
