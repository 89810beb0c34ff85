#pragma once

#include "settings/secret_box.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace settings {

// One side of the replication as the settings file describes it. The password is in
// clear text here and only here: it is kept in memory, never written like this.
struct ConnectionProfile {
    std::string endereco;
    std::string porta;
    std::string banco;
    std::string usuario;
    std::string senha;

    friend bool operator==(const ConnectionProfile&, const ConnectionProfile&) = default;
};

// The eleven values of the settings file. `tempo` is the interval as text, as stored:
// reading it as a number is up to the caller.
struct SettingsValues {
    ConnectionProfile origem;
    ConnectionProfile destino;
    std::string tempo;

    friend bool operator==(const SettingsValues&, const SettingsValues&) = default;
};

// What a missing file, section or key stands for.
ConnectionProfile defaultProfile();
SettingsValues defaultSettings();

// Passwords come back in clear text, whether the file holds them protected or not.
SettingsValues readSettings(const std::filesystem::path& file, const SecretBox& secrets);

// The pause before each change, [Tempo] Pausa in milliseconds: read at start-up only, never
// written. Absent or not a whole number it is 1000; other values are held to 0..60000.
inline constexpr int kDefaultPauseMs = 1000;
inline constexpr int kMaxPauseMs = 60000;
std::chrono::milliseconds readPause(const std::filesystem::path& file);

// Writes all eleven values, changed or not: Origem, then Destino (Endereco, Porta, Banco,
// Usuario, Senha), then Tempo. Passwords are stored protected. A failing key stops the
// writing with IniFile's exception; the keys written before it stay written.
void writeSettings(const std::filesystem::path& file, const SettingsValues& values, SecretBox& secrets);

} // namespace settings
