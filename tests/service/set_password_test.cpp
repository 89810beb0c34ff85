// --set-password against what a settings writer or a typist can give it: an empty line, a
// password with blanks at its ends, and another section changed since it was sealed.

#include "service_fixture.h"
#include "terminal_process.h"
#include "settings/old_form.h"
#include "settings/secret_box.h"
#include "settings/settings_file.h"
#include "settings/stored_password.h"
#include "support/test_files.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

int countOf(const std::string& text, const std::string& part)
{
    int found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// `password` for `section` of `file` in the "enc3:" form, bound to the values the file holds,
// as a settings file written before the values were recorded in the seal holds it.
std::string sealedAsBefore(const std::filesystem::path& file, const char* section, const std::string& password)
{
    const settings::SettingsValues values = settings::readStoredSettings(file);
    return testsupport::pairBoundPassword(settings::SecretBox::defaultKeyFile(), password,
                                          settings::pairBinding(section, values.origem, values.destino));
}

class SetPassword : public servicetest::ServiceFixture {
protected:
    SetPassword() : ServiceFixture(ChangeLog::Plain) {}

    void SetUp() override
    {
        ServiceFixture::SetUp();
        writeSettingsWithDestinationPassword("");
    }
    // The destination's account in the settings, in place of root.
    void useDestinationUser(const std::string& user) const
    {
        testsupport::writeFile(
            settings(), std::regex_replace(testsupport::readFile(settings()),
                                           std::regex("(\\[Destino\\][^\\[]*)Usuario=root"), "$1Usuario=" + user));
    }

    std::vector<std::string> command(const std::vector<std::string>& options) const
    {
        std::vector<std::string> all = {SERVICE_PROGRAM, "--settings", settings().string()};
        all.insert(all.end(), options.begin(), options.end());
        return all;
    }
    testsupport::ProcessResult run(const std::vector<std::string>& options, const std::string& input = {}) const
    {
        return testsupport::runProcess(command(options), input, 60s);
    }
};

// An empty line is no password: it is refused and the sealed one stays; --no-password
// stores none, on purpose.
TEST_F(SetPassword, EmptyInputIsRefusedUnlessNoPasswordIsAsked)
{
    ASSERT_EQ(run({"--set-password", "destino"}, destination().rootPassword() + "\n").exitCode, 0);
    const std::string sealed = testsupport::readFile(settings());
    ASSERT_NE(sealed.find("[Destino]"), std::string::npos);
    for (const std::string input : {"\n", "", "\r\n"}) {
        SCOPED_TRACE("input of " + std::to_string(input.size()) + " byte(s)");
        const auto refused = run({"--set-password", "destino"}, input);
        EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
        EXPECT_NE(refused.err.find("an empty password is not stored: give --no-password"), std::string::npos)
            << refused.err;
        EXPECT_EQ(testsupport::readFile(settings()), sealed);
    }
    EXPECT_EQ(run({"--no-password"}).exitCode, 2) << "--no-password alone";

    const auto none = run({"--set-password", "destino", "--no-password"});
    EXPECT_EQ(none.exitCode, 0) << none.out << none.err;
    const std::string file = testsupport::readFile(settings());
    EXPECT_NE(file.find("[Destino]"), std::string::npos) << file;
    EXPECT_NE(file.substr(file.find("[Destino]")).find("Usuario=root\nSenha=\n"), std::string::npos) << file;
}

// Blanks at either end are part of the password: sealed as typed and used as sealed.
TEST_F(SetPassword, BlanksAtTheEndsOfAPasswordAreKeptAtSealingAndAtUse)
{
    const std::string password = " segredo\t ";
    destination().sql("DROP USER IF EXISTS 'branco'@'%'; CREATE USER 'branco'@'%' IDENTIFIED BY '" + password +
                      "'; GRANT SELECT ON servico.* TO 'branco'@'%';");
    useDestinationUser("branco");
    const auto stored = run({"--set-password", "destino"}, password + "\n");
    ASSERT_EQ(stored.exitCode, 0) << stored.out << stored.err;
    // The destination's part of --check: it logged in (the origin has no change log here).
    const std::string check = run({"--check"}).out;
    const std::string destinationPart = check.substr(std::min(check.find("Destino:"), check.size()));
    EXPECT_NE(destinationPart.find("  server:   "), std::string::npos) << check;
    EXPECT_EQ(destinationPart.find("FAILED:"), std::string::npos) << check;
    destination().sql("DROP USER 'branco'@'%'");
}

// A group member points the destination elsewhere. Sealing the origin's password would make
// it vouch for that destination: it says so, naming the values that changed since the
// destination's password was sealed (and only those), with the values as they are now, and
// seals only when confirmed at a terminal. A seal written before, which keeps only a check of
// the values, still opens and cannot name them; it is sealed anew when the other side is.
TEST_F(SetPassword, AnotherSectionChangedSinceItWasSealedNeedsConfirmationAtATerminal)
{
    ASSERT_EQ(run({"--set-password", "destino"}, destination().rootPassword() + "\n").exitCode, 0);
    ASSERT_EQ(run({"--set-password", "origem"}, "segredo\n").exitCode, 0) << "both sealed together: no question";
    const std::string sealed = testsupport::readFile(settings());
    ASSERT_EQ(countOf(sealed, "Senha=enc4:"), 2) << sealed;
    const auto redirect = [](const std::string& file) {
        return std::regex_replace(file, std::regex("(\\[Destino\\][^\\[]*)Endereco=[^\n]*"), "$1Endereco=203.0.113.9");
    };
    const std::string redirected = redirect(sealed);
    const std::string typedDestination = std::regex_replace(
        redirected, std::regex("\\[Destino\\]([^\\[]*)Senha=enc4:[^\n]*"), "[Destino]$1Senha=roubada");
    const std::string named =
        "the sealed password of [Destino] was sealed for other values: Endereco of Destino (was " +
        destination().host() + ", now 203.0.113.9); now Origem: ";
    const struct {
        const char* what;
        std::string file;
        std::string message;
    } cases[] = {
        {"its address changed", redirected, named},
        {"its address changed and a password typed in clear text", typedDestination,
         "[Destino] holds a password in clear text, typed into the file and sealed by no one, used with "
         "Endereco=203.0.113.9 Porta="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writeFile(settings(), c.file);
        const auto piped = run({"--set-password", "origem"}, "segredo\n");
        EXPECT_EQ(piped.exitCode, 1) << piped.out << piped.err;
        EXPECT_NE(piped.err.find(c.message), std::string::npos) << piped.err;
        EXPECT_NE(piped.err.find("Destino: Endereco=203.0.113.9 Porta=" + std::to_string(destination().port())),
                  std::string::npos)
            << piped.err;
        EXPECT_NE(piped.err.find("Run it at a terminal to confirm"), std::string::npos) << piped.err;
        EXPECT_EQ(testsupport::readFile(settings()), c.file) << "sealed without a word";

        servicetest::TerminalProcess declined(command({"--set-password", "origem"}));
        const std::string question = declined.waitForOutput("Type yes to go on: ", 20s);
        ASSERT_NE(question.find(c.message), std::string::npos) << question;
        EXPECT_EQ(question.find("Password of Origem"), std::string::npos) << "asked for the password first";
        declined.type("no\n");
        EXPECT_EQ(declined.waitForExit(10s), 1);
        EXPECT_EQ(testsupport::readFile(settings()), c.file);

        servicetest::TerminalProcess confirmed(command({"--set-password", "origem"}));
        ASSERT_NE(confirmed.waitForOutput("Type yes to go on: ", 20s).find("Type yes"), std::string::npos);
        confirmed.type("yes\n");
        ASSERT_NE(confirmed.waitForOutput("Password of Origem: ", 20s).find("Password of Origem: "), std::string::npos);
        confirmed.type("segredo\n");
        EXPECT_EQ(confirmed.waitForExit(20s), 0);
        EXPECT_NE(testsupport::readFile(settings()), c.file) << "not sealed after yes";
    }

    // Two changes, one in each section, are both named, in the file's order.
    testsupport::writeFile(
        settings(), std::regex_replace(redirected, std::regex("Porta=" + std::to_string(origin().port())), "Porta=1"));
    const auto both = run({"--set-password", "destino"}, "x\n");
    EXPECT_EQ(both.exitCode, 1) << both.err;
    EXPECT_NE(both.err.find("the sealed password of [Origem] was sealed for other values: Porta of Origem (was " +
                            std::to_string(origin().port()) + ", now 1), Endereco of Destino (was " +
                            destination().host() + ", now 203.0.113.9); now"),
              std::string::npos)
        << both.err;

    // A destination sealed as written before (a check of the values only) still opens, is
    // sealed anew when the origin's password is set, and cannot name a change.
    testsupport::writeFile(settings(), sealed);
    const std::string older =
        std::regex_replace(sealed, std::regex("\\[Destino\\]([^\\[]*)Senha=enc4:[^\n]*"),
                           "[Destino]$1Senha=" + sealedAsBefore(settings(), "Destino", destination().rootPassword()));
    ASSERT_NE(older.find("Senha=enc3:"), std::string::npos) << older;
    testsupport::writeFile(settings(), redirect(older));
    const auto unnamed = run({"--set-password", "origem"}, "segredo\n");
    EXPECT_NE(unnamed.err.find("the sealed password of [Destino] does not open for the values the file now holds"),
              std::string::npos)
        << unnamed.err;
    testsupport::writeFile(settings(), older);
    ASSERT_EQ(run({"--set-password", "origem"}, "segredo\n").exitCode, 0);
    EXPECT_EQ(countOf(testsupport::readFile(settings()), "Senha=enc4:"), 2) << testsupport::readFile(settings());
    const auto check = run({"--check"});
    const std::string destinationPart = check.out.substr(std::min(check.out.find("Destino:"), check.out.size()));
    EXPECT_NE(destinationPart.find("  server:   "), std::string::npos) << check.out;
}

}  // namespace
