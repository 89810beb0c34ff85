#include "service/stored_password.h"

#include "settings/ini_file.h"
#include "settings/secret_box.h"

namespace service {

settings::SettingsValues readSettingsWithPasswords(const std::filesystem::path& file)
{
    const settings::SecretBox secrets(settings::SecretBox::defaultKeyFile());
    return settings::readSettings(file, secrets);
}

void storePassword(const std::filesystem::path& file, Side side, const std::string& password)
{
    settings::SecretBox secrets(settings::SecretBox::defaultKeyFile());
    const std::string sealed = secrets.protect(password);
    settings::IniFile ini(file);
    ini.writeString(side == Side::Origem ? "Origem" : "Destino", "Senha", sealed);
}

}  // namespace service
