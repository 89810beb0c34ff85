#include "settings/settings_file.h"

#include "settings/ini_file.h"
#include "settings/stored_password.h"
#include "settings/interval_text.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace settings {
namespace {

constexpr std::string_view kOrigem = "Origem";
constexpr std::string_view kDestino = "Destino";
constexpr std::string_view kTempo = "Tempo";

// The five keys of each side, in the order they are read and written, and the value each
// holds. Together with Tempo they are the file's eleven keys.
struct ProfileKey {
    std::string_view key;
    std::string ConnectionProfile::*value;
};
constexpr std::array<ProfileKey, 5> kProfileKeys{{
    {"Endereco", &ConnectionProfile::endereco},
    {"Porta", &ConnectionProfile::porta},
    {"Banco", &ConnectionProfile::banco},
    {"Usuario", &ConnectionProfile::usuario},
    {"Senha", &ConnectionProfile::senha},
}};

// Keys of each side that are read but never written: edited by hand, they survive a save.
constexpr std::array<ProfileKey, 2> kReadOnlyProfileKeys{{
    {"TLS", &ConnectionProfile::tls},
    {"CertificadoCA", &ConnectionProfile::certificadoCa},
}};

// The profile as stored: the password in its stored form.
ConnectionProfile readStoredProfile(const IniFile& ini, std::string_view section)
{
    const ConnectionProfile defaults = defaultProfile();
    ConnectionProfile profile;
    for (const ProfileKey& key : kProfileKeys)
        profile.*key.value = ini.readString(section, key.key, defaults.*key.value);
    for (const ProfileKey& key : kReadOnlyProfileKeys)
        profile.*key.value = ini.readString(section, key.key, "");
    return profile;
}

// Writes one side; its password as `storedSenha`, the protected form.
void writeProfile(IniFile& ini, std::string_view section, ConnectionProfile profile, std::string storedSenha)
{
    profile.senha = std::move(storedSenha);
    for (const ProfileKey& key : kProfileKeys)
        ini.writeString(section, key.key, profile.*key.value);
}

// A refused file gives no settings: neither side logs in, and each says why.
SettingsValues refusedSettings(const std::string& refusal)
{
    SettingsValues values = defaultSettings();
    // The side and its address come first wherever the refusal is shown.
    values.origem.loginRefusal = refusal;
    values.destino.loginRefusal = refusal;
    return values;
}

std::chrono::milliseconds pauseFrom(const IniFile& ini)
{
    const int pause = intervalFromText(ini.readString(kTempo, "Pausa", ""), kDefaultPauseMs);
    return std::chrono::milliseconds(std::clamp(pause, 0, kMaxPauseMs));
}

}  // namespace

ConnectionProfile defaultProfile() { return {"localhost", "3306", "beleza", "root", ""}; }

SettingsValues defaultSettings() { return {defaultProfile(), defaultProfile(), "20"}; }

LoadedSettings loadSettings(const std::filesystem::path& file, const SecretBox& secrets)
{
    const IniFile ini(file);
    LoadedSettings loaded;
    loaded.missing = ini.missing();
    loaded.refusal = ini.refusal();
    if (!loaded.refusal.empty()) {
        loaded.values = refusedSettings(loaded.refusal);
        return loaded;
    }
    loaded.values.origem = readStoredProfile(ini, kOrigem);
    loaded.values.destino = readStoredProfile(ini, kDestino);
    openStoredPasswords(secrets, loaded.values.origem, loaded.values.destino);
    loaded.values.tempo = ini.readString(kTempo, kTempo, defaultSettings().tempo);
    loaded.pause = pauseFrom(ini);
    return loaded;
}

SettingsValues readStoredSettings(const std::filesystem::path& file)
{
    const IniFile ini(file);
    SettingsValues values = defaultSettings();
    if (!ini.refusal().empty())
        return values;
    values.origem = readStoredProfile(ini, kOrigem);
    values.destino = readStoredProfile(ini, kDestino);
    values.tempo = ini.readString(kTempo, kTempo, values.tempo);
    return values;
}

SettingsValues readSettings(const std::filesystem::path& file, const SecretBox& secrets)
{
    return loadSettings(file, secrets).values;
}

std::chrono::milliseconds readPause(const std::filesystem::path& file) { return pauseFrom(IniFile(file)); }

void writeSettings(const std::filesystem::path& file, const SettingsValues& values, SecretBox& secrets)
{
    // Both passwords are sealed before anything is written, so a key that cannot be
    // made leaves the file as it was.
    const std::string origemSenha = sealPassword(secrets, kOrigem, values.origem, values.destino);
    const std::string destinoSenha = sealPassword(secrets, kDestino, values.origem, values.destino);

    IniFile ini(file);
    writeProfile(ini, kOrigem, values.origem, origemSenha);
    writeProfile(ini, kDestino, values.destino, destinoSenha);
    ini.writeString(kTempo, kTempo, values.tempo);
}

}  // namespace settings
