#include "service/stored_password.h"

#include "settings/ini_file.h"
#include "settings/secret_box.h"
#include "settings/stored_password.h"

namespace service {

settings::LoadedSettings readSettingsWithPasswords(const std::filesystem::path& file)
{
    const settings::SecretBox secrets(settings::SecretBox::defaultKeyFile());
    return settings::loadSettings(file, secrets);
}

void storePassword(const std::filesystem::path& file, Side side, const std::string& password)
{
    settings::SecretBox secrets(settings::SecretBox::defaultKeyFile());
    const settings::SettingsValues values = settings::loadSettings(file, secrets).values;
    const bool origem = side == Side::Origem;
    const char* section = origem ? "Origem" : "Destino";
    settings::ConnectionProfile profile = origem ? values.origem : values.destino;
    profile.senha = password;
    settings::IniFile ini(file);
    ini.writeString(section, "Senha", settings::sealPassword(secrets, section, profile));
}

}  // namespace service
