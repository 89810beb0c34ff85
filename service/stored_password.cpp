/*
 * Loads the settings with their sealed passwords opened, turning a missing or refused file into a
 * StartupError, and seals a new password for one side. Storing goes through the same loading, so a
 * file that cannot be loaded throws before anything is written.
 */
#include "service/stored_password.h"

#include "service/startup.h"
#include "settings/ini_file.h"
#include "settings/secret_box.h"
#include "settings/stored_password.h"

#include <cerrno>
#include <system_error>

namespace service {

settings::LoadedSettings readSettingsWithPasswords(const std::filesystem::path& file)
{
    const settings::SecretBox secrets(settings::SecretBox::defaultKeyFile());
    settings::LoadedSettings loaded = settings::loadSettings(file, secrets);
    if (loaded.missing)
        throw StartupError("Unable to read the settings file " + file.string() + ": " +
                           std::generic_category().message(ENOENT));
    if (!loaded.refusal.empty())
        throw StartupError(loaded.refusal);
    return loaded;
}

void storePassword(const std::filesystem::path& file, Side side, const std::string& password)
{
    settings::SecretBox secrets(settings::SecretBox::defaultKeyFile());
    // Read as stored, because the values loaded next hold passwords in clear text and no longer
    // show the form each was sealed in.
    const settings::SettingsValues stored = settings::readStoredSettings(file);
    settings::SettingsValues values = readSettingsWithPasswords(file).values;
    const bool origem = side == Side::Origem;
    const char* section = origem ? "Origem" : "Destino";
    const char* otherSection = origem ? "Destino" : "Origem";
    (origem ? values.origem : values.destino).senha = password;
    settings::IniFile ini(file);
    // Sealing takes both connections, so the new password must already be in `values`.
    ini.writeString(section, "Senha", settings::sealPassword(secrets, section, values.origem, values.destino));
    // The other side's "enc3:" value, when it opens for these values, is sealed anew in the
    // form that records them, so that a later change of one of them can be named.
    const settings::ConnectionProfile& other = origem ? values.destino : values.origem;
    // For Side::Origem this tests Destino. A refused login has no password in `values`, so sealing
    // it anew would overwrite the stored one; any other form also stays as stored.
    if (settings::SecretBox::formOf((origem ? stored.destino : stored.origem).senha) ==
            settings::SecretBox::Form::PairBound &&
        other.loginRefusal.empty())
        ini.writeString(otherSection, "Senha",
                        settings::sealPassword(secrets, otherSection, values.origem, values.destino));
}

}  // namespace service
