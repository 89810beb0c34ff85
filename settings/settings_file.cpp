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

struct Entry {
    std::string_view section;
    std::string_view key;
    std::string_view value;
};

// The profile as stored: the password in its stored form.
ConnectionProfile readStoredProfile(const IniFile& ini, std::string_view section)
{
    const ConnectionProfile defaults = defaultProfile();
    const auto read = [&](std::string_view key, const std::string& fallback) {
        return ini.readString(section, key, fallback);
    };
    return {read("Endereco", defaults.endereco), read("Porta", defaults.porta),
            read("Banco", defaults.banco), read("Usuario", defaults.usuario),
            read("Senha", defaults.senha)};
}

ConnectionProfile readProfile(const IniFile& ini, std::string_view section, const SecretBox& secrets,
                              std::vector<std::string>& notices)
{
    ConnectionProfile profile = readStoredProfile(ini, section);
    OpenedPassword opened = openStoredPassword(secrets, section, profile);
    profile.senha = std::move(opened.password);
    if (!opened.notice.empty())
        notices.push_back(std::move(opened.notice));
    return profile;
}

// The five entries of one side, in the order they are written.
std::array<Entry, 5> profileEntries(std::string_view section, const ConnectionProfile& profile,
                                    const std::string& storedSenha)
{
    return {{{section, "Endereco", profile.endereco},
             {section, "Porta", profile.porta},
             {section, "Banco", profile.banco},
             {section, "Usuario", profile.usuario},
             {section, "Senha", storedSenha}}};
}

} // namespace

ConnectionProfile defaultProfile()
{
    return {"localhost", "3306", "beleza", "root", ""};
}

SettingsValues defaultSettings()
{
    return {defaultProfile(), defaultProfile(), "20"};
}

LoadedSettings loadSettings(const std::filesystem::path& file, const SecretBox& secrets)
{
    const IniFile ini(file);
    LoadedSettings loaded;
    loaded.values.origem = readProfile(ini, kOrigem, secrets, loaded.notices);
    loaded.values.destino = readProfile(ini, kDestino, secrets, loaded.notices);
    loaded.values.tempo = ini.readString(kTempo, kTempo, defaultSettings().tempo);
    return loaded;
}

SettingsValues readSettings(const std::filesystem::path& file, const SecretBox& secrets)
{
    return loadSettings(file, secrets).values;
}

std::chrono::milliseconds readPause(const std::filesystem::path& file)
{
    const IniFile ini(file);
    const int pause = intervalFromText(ini.readString(kTempo, "Pausa", ""), kDefaultPauseMs);
    return std::chrono::milliseconds(std::clamp(pause, 0, kMaxPauseMs));
}

void writeSettings(const std::filesystem::path& file, const SettingsValues& values, SecretBox& secrets)
{
    // Both passwords are sealed before anything is written, so a key that cannot be
    // made leaves the file as it was.
    const std::string origemSenha = sealPassword(secrets, kOrigem, values.origem);
    const std::string destinoSenha = sealPassword(secrets, kDestino, values.destino);

    IniFile ini(file);
    for (const Entry& entry : profileEntries(kOrigem, values.origem, origemSenha))
        ini.writeString(entry.section, entry.key, entry.value);
    for (const Entry& entry : profileEntries(kDestino, values.destino, destinoSenha))
        ini.writeString(entry.section, entry.key, entry.value);
    ini.writeString(kTempo, kTempo, values.tempo);
}

} // namespace settings
