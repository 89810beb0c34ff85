/*
 * Stores a password for one side of the replication, sealed with the key of the user who runs the
 * command. The checks on user, settings file and key come before the prompt, so a setup that
 * cannot work fails before a password is typed. The settings are read again after storing, to show
 * the values the password is bound to.
 */
#include "service/set_password_command.h"

#include "service/password_input.h"
#include "settings/ini_file.h"
#include "settings/secret_box.h"
#include "text/visible_line.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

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

}  // namespace

int setPasswordCommand(const fs::path& settingsFile, Side side, std::ostream& out)
{
    requireTheServiceUser(side);
    warnOfAnotherKeyFile();
    // The result is dropped; the call is here for the exception it throws.
    readSettingsWithPasswords(settingsFile);  // there and readable
    settings::IniFile(settingsFile).checkWritable();
    settings::SecretBox(settings::SecretBox::defaultKeyFile()).prepareKey();

    const bool origem = side == Side::Origem;
    const std::string password = readPassword(origem ? "Senha da origem: " : "Senha do destino: ");
    storePassword(settingsFile, side, password);

    // Read from the file again, so the lines below show what it holds after the password was
    // stored.
    const settings::SettingsValues values = readSettingsWithPasswords(settingsFile).values;
    out << "Password of " << (origem ? "Origem" : "Destino") << " stored sealed in " << settingsFile.string()
        << " with the key " << settings::SecretBox::defaultKeyFile().string() << ", bound to:\n";
    describeBinding(out, "Origem", values.origem);
    describeBinding(out, "Destino", values.destino);
    // Eight is the four values describeBinding prints, for each of two sides.
    out << "It opens only while these eight values stay as they are; a change to either side makes both sealed "
           "passwords unopenable.\n";
    // Failures leave as exceptions, so 0 is the only value returned.
    return 0;
}

}  // namespace service
