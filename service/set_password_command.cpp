#include "service/set_password_command.h"

#include "service/password_input.h"
#include "settings/ini_file.h"
#include "settings/secret_box.h"
#include "settings/stored_password.h"
#include "text/visible_line.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#ifndef REPLICADORD_SERVICE_USER
// The user of packaging/replicadord.service.in.
#define REPLICADORD_SERVICE_USER "replicador"
#endif

namespace service {
namespace {

namespace fs = std::filesystem;

struct Account {
    std::string name;
    uid_t uid;
    fs::path home;
};

// Copies the fields out because getpwnam and getpwuid may reuse one static buffer:
// requireTheServiceUser still needs the service's account after looking up its own. A null entry,
// for an unknown user or a failed lookup, gives nothing.
std::optional<Account> accountOf(const passwd* entry)
{
    if (entry == nullptr)
        return std::nullopt;
    return Account{entry->pw_name, entry->pw_uid, entry->pw_dir != nullptr ? entry->pw_dir : ""};
}

// The user the service runs as; REPLICADORD_USER names another one (a unit given another
// User= with `systemctl edit`). Nothing when no such user exists here: no service is set up.
std::optional<Account> serviceAccount()
{
    // Set but empty counts as not set, and the built-in user name applies.
    const char* named = std::getenv("REPLICADORD_USER");
    return accountOf(::getpwnam(named != nullptr && *named != '\0' ? named : REPLICADORD_SERVICE_USER));
}

std::string shown(const std::string& text) { return text::visibleLine(text); }

// A password sealed with another user's key is one the service cannot open.
void requireTheServiceUser(Side side)
{
    const std::optional<Account> service = serviceAccount();
    // The effective user decides, so running through sudo -u passes. With no service account on
    // this machine there is nothing to compare and the command goes on.
    if (!service || service->uid == ::geteuid())
        return;
    const std::optional<Account> running = accountOf(::getpwuid(::geteuid()));
    // A uid may have no account entry; the message then names it by number, such as "uid 1234".
    const std::string runningName = running ? running->name : "uid " + std::to_string(::geteuid());
    throw std::runtime_error("the service runs as the user " + service->name +
                             " and opens passwords with that user's key (" +
                             (service->home / ".local/share/replicador/secret.key").string() + "); run as " +
                             runningName + ", this would seal with " + settings::SecretBox::defaultKeyFile().string() +
                             ", which the service cannot open. Run: sudo -u " + service->name +
                             " -H replicadord --set-password " + (side == Side::Origem ? "origem" : "destino"));
}

// The right user can still end up with another key file, since its place depends on the
// environment as well. This only warns, and sealing goes on with the key in use.
void warnOfAnotherKeyFile()
{
    const std::optional<Account> service = serviceAccount();
    if (!service)
        return;
    const fs::path expected = service->home / ".local/share/replicador/secret.key";
    const fs::path used = settings::SecretBox::defaultKeyFile();
    // Paths are compared as written, so two spellings of one file count as different.
    if (used != expected)
        std::cerr << "replicadord: warning: sealing with the key " << used.string()
                  << "; the service opens passwords with " << expected.string()
                  << " (run with sudo -H, and without XDG_DATA_HOME, to use that one)\n";
}

// The values come from the settings file and go through shown() before they reach the terminal.
void describeBinding(std::ostream& out, const char* section, const settings::ConnectionProfile& profile)
{
    out << "  " << section << ": Endereco=" << shown(profile.endereco) << " Porta=" << shown(profile.porta)
        << " Banco=" << shown(profile.banco) << " Usuario=" << shown(profile.usuario) << "\n";
}

std::string valuesOf(const settings::ConnectionProfile& profile)
{
    return "Endereco=" + shown(profile.endereco) + " Porta=" + shown(profile.porta) + " Banco=" + shown(profile.banco) +
           " Usuario=" + shown(profile.usuario);
}

// "Endereco of Destino (was 10.0.0.5, now 10.0.0.9), Banco of Origem (was a, now b)".
std::string changedText(const std::vector<settings::ChangedValue>& changed)
{
    std::string text;
    for (const settings::ChangedValue& value : changed)
        text += (text.empty() ? "" : ", ") + value.key + " of " + value.section + " (was " + shown(value.sealedFor) +
                ", now " + shown(value.now) + ")";
    return text;
}

// Why the other section's sealed password does not open for the values the file now holds:
// the values that changed, when its seal records them ("enc4:"); otherwise it cannot tell
// which ("enc3:" keeps only a check of them) or another key sealed it.
std::string notForTheseText(const settings::SecretBox& secrets, const settings::SettingsValues& stored,
                            const std::string& other)
{
    const auto changed = settings::changedSinceSealed(secrets, other, stored.origem, stored.destino);
    if (changed && !changed->empty())
        return "the sealed password of [" + other + "] was sealed for other values: " + changedText(*changed);
    return "the sealed password of [" + other +
           "] does not open for the values the file now holds: Endereco, Porta, Banco or Usuario of a section "
           "changed since it was sealed, or another key sealed it";
}

// Why sealing one side now needs the administrator's word: the seal vouches for all eight
// values, so the other side's password would be used with values no one sealed it for.
// Nothing when the other side has no password or one sealed for these values. The values
// are shown as they are now; those that changed are named where the seal tells them.
std::optional<std::string> otherSectionConcern(const fs::path& settingsFile, Side side)
{
    const settings::SettingsValues stored = settings::readStoredSettings(settingsFile);
    const settings::SecretBox secrets(settings::SecretBox::defaultKeyFile());
    const bool origem = side == Side::Origem;
    const std::string own = origem ? "Origem" : "Destino";
    const std::string other = origem ? "Destino" : "Origem";
    const std::string now = "; now Origem: " + valuesOf(stored.origem) + ", Destino: " + valuesOf(stored.destino) +
                            ". Sealing the password of " + own + " binds it to these values and lets the password of " +
                            other + " be used with them";
    switch (settings::checkSeal(secrets, other, stored.origem, stored.destino)) {
    case settings::SealCheck::NoPassword:
    case settings::SealCheck::SealedForThese:
        return std::nullopt;
    case settings::SealCheck::Typed:
        return "[" + other + "] holds a password in clear text, typed into the file and sealed by no one, used with " +
               valuesOf(origem ? stored.destino : stored.origem) + now;
    case settings::SealCheck::Unbound:
        return "the password of [" + other + "] is sealed in the old form enc1:, bound to no values" + now;
    case settings::SealCheck::NotForThese:
        break;
    }
    return notForTheseText(secrets, stored, other) + now;
}

// Asks at the terminal; without one, or without a "yes", nothing is sealed.
void confirmAtTerminal(const std::string& concern, Side side)
{
    const std::string other = side == Side::Origem ? "destino" : "origem";
    if (!::isatty(STDIN_FILENO))
        throw std::runtime_error("not sealed: " + concern +
                                 ". Run it at a terminal to confirm, or first put the values back or run "
                                 "--set-password " +
                                 other);
    std::cerr << "replicadord: " << concern << ".\nSeal it anyway? Type yes to go on: " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    if (answer != "yes" && answer != "yes\r")
        throw std::runtime_error("not sealed: not confirmed");
}

}  // namespace

int setPasswordCommand(const fs::path& settingsFile, Side side, PasswordSource source, std::ostream& out)
{
    requireTheServiceUser(side);
    warnOfAnotherKeyFile();
    readSettingsWithPasswords(settingsFile);  // there and readable
    settings::IniFile(settingsFile).checkWritable();
    settings::SecretBox(settings::SecretBox::defaultKeyFile()).prepareKey();
    if (const std::optional<std::string> concern = otherSectionConcern(settingsFile, side))
        confirmAtTerminal(*concern, side);

    const bool origem = side == Side::Origem;
    const std::string password = source == PasswordSource::None
                                     ? std::string()
                                     : readPassword(origem ? "Password of Origem: " : "Password of Destino: ");
    if (password.empty() && source != PasswordSource::None)
        throw std::runtime_error(
            "an empty password is not stored: give --no-password to store none for this "
            "connection (an account without a password)");
    storePassword(settingsFile, side, password);

    const settings::SettingsValues values = readSettingsWithPasswords(settingsFile).values;
    out << "Password of " << (origem ? "Origem" : "Destino") << " stored sealed in " << settingsFile.string()
        << " with the key " << settings::SecretBox::defaultKeyFile().string() << ", bound to:\n";
    describeBinding(out, "Origem", values.origem);
    describeBinding(out, "Destino", values.destino);
    out << "It opens only while these eight values stay as they are; a change to either side makes both sealed "
           "passwords unopenable.\n";
    return 0;
}

}  // namespace service
