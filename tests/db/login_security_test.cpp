#include "db/connection.h"
#include "db/login_security.h"
#include "db/statement.h"
#include "support/connections.h"
#include "support/fake_mysql_server.h"
#include "support/test_files.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FakeMysqlServer;
using testsupport::TestServers;

void openssl(std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    const testsupport::ProcessResult made = testsupport::runProcess(args);
    if (made.exitCode != 0)
        throw std::runtime_error("openssl " + args[1] + " failed: " + made.err);
}

// A certificate authority of the test's own: folder/NAME.crt and NAME.key.
void makeAuthority(const fs::path& folder, const std::string& name)
{
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
             "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign", "-keyout", (folder / (name + ".key")).string(), "-out",
             (folder / (name + ".crt")).string()});
}

// A server certificate folder/NAME.crt and NAME.key, signed by `authority`, for `subjectAltName`.
void makeServerCertificate(const fs::path& folder, const std::string& name, const std::string& authority,
                           const std::string& subjectAltName)
{
    const fs::path request = folder / (name + ".csr");
    const fs::path extensions = folder / (name + ".ext");
    testsupport::writeFile(extensions, "subjectAltName=" + subjectAltName + "\n");
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + name,
             "-keyout", (folder / (name + ".key")).string(), "-out", request.string()});
    openssl({"x509", "-req", "-in", request.string(), "-CA", (folder / (authority + ".crt")).string(), "-CAkey",
             (folder / (authority + ".key")).string(), "-set_serial", std::to_string(std::hash<std::string>{}(name)),
             "-days", "2", "-extfile", extensions.string(), "-out", (folder / (name + ".crt")).string()});
}

// The fake server's listeners: TLS withheld, or offered with a certificate of the tests' CA for
// its address ("good"), of another CA ("otherca"), or for another name ("othername"); greeting
// with MySQL 5.7's default method or MySQL 8's.
const std::vector<FakeMysqlServer::Listener> kListeners = {
    {4001, "none", "mysql_native_password"},    {4002, "none", "caching_sha2_password"},
    {4003, "good", "mysql_native_password"},    {4004, "good", "caching_sha2_password"},
    {4005, "otherca", "mysql_native_password"}, {4006, "othername", "caching_sha2_password"},
};

class FakeServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string reason = FakeMysqlServer::unavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
        folder_ = TestServers::instance().folder() /
                  ("fake-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "certificates");
        testsupport::writeFile(localFile(), "conteudo-do-arquivo-local-7731\n");
        fake_ = std::make_unique<FakeMysqlServer>(folder_ / "server", kListeners, certificates(),
                                                  certificates() / "rsa.key", localFile());
        makeAuthority(certificates(), "ca");
        makeAuthority(certificates(), "otherca-authority");
        makeServerCertificate(certificates(), "good", "ca", "IP:" + fake_->address());
        makeServerCertificate(certificates(), "otherca", "otherca-authority", "IP:" + fake_->address());
        makeServerCertificate(certificates(), "othername", "ca", "DNS:outro.exemplo.invalid,IP:10.213.255.254");
        openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                 (certificates() / "rsa.key").string()});
    }

    fs::path certificates() const { return folder_ / "certificates"; }
    fs::path localFile() const { return folder_ / "local.txt"; }

    // Opens a connection to the fake server; the error text, empty when it opened.
    std::string login(unsigned port, const std::string& user, const std::string& password, const std::string& tls,
                      const std::string& caFile)
    {
        db::Connection connection("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
        connection.setTimeLimits({5s, 5s, 5s});
        connection.configure({.endereco = fake_->address(),
                              .porta = std::to_string(port),
                              .banco = "",
                              .usuario = user,
                              .senha = password,
                              .tls = tls,
                              .certificadoCa = caFile});
        return testsupport::openError(connection);
    }

    fs::path folder_;
    std::unique_ptr<FakeMysqlServer> fake_;
};

// Whatever the server offers or asks for, no password reaches it where anyone answering at
// its address could read it: not in clear on the wire, not encrypted with a key it chose, not
// inside TLS unless its certificate was verified. Each case has a password of its own.
TEST_F(FakeServerTest, NoPasswordReachesAServerThatCouldReadIt)
{
    struct Method {
        const char* user;
        bool handsOverPassword;  // the method sends the password itself, not a proof of it
    };
    // "+full": the server asks caching_sha2_password for full authentication.
    const Method methods[] = {
        {"mysql_native_password", false}, {"client_ed25519", false},
        {"caching_sha2_password", true},  {"caching_sha2_password+full", true},
        {"mysql_clear_password", true},   {"dialog", true},
        {"sha256_password", true},
    };
    const char* const modes[] = {"", "pedido", "exigido", "verificado"};

    struct Case {
        std::string what;
        std::string password;
        bool mayArriveInsideTls;
    };
    std::vector<Case> cases;
    for (const char* mode : modes) {
        const bool verified = std::string(mode) == "verificado";
        for (const FakeMysqlServer::Listener& listener : kListeners) {
            const bool tls = listener.tls != "none";
            for (const Method& method : methods) {
                const std::string what = std::string("TLS=") + mode + ", server TLS " + listener.tls + ", greeting " +
                                         listener.greeting + ", login " + method.user;
                const std::string password = "S3cret-" + std::to_string(cases.size()) + "-destino";
                const std::string caFile = verified ? (certificates() / "ca.crt").string() : "";
                const std::string text = login(listener.port, method.user, password, mode, caFile);

                // Only a certificate of the named CA for the address lets a login go on under
                // "verificado"; only TLS lets a session go on under "exigido".
                const bool certificateAccepted = listener.tls == "good";
                const bool sessionAllowed = verified ? certificateAccepted : (tls || std::string(mode) != "exigido");
                const bool methodAllowed =
                    !method.handsOverPassword || (verified && std::string(method.user).starts_with("caching_sha2"));
                const bool opens = sessionAllowed && methodAllowed;
                EXPECT_EQ(text.empty(), opens) << what << ": " << text;
                if (!text.empty()) {
                    EXPECT_NE(text.find("Login refused for Destino, account '" + std::string(method.user) + "'"),
                              std::string::npos)
                        << what << ": " << text;
                    EXPECT_EQ(text.find(password), std::string::npos) << what << ": " << text;
                }
                if (verified && !certificateAccepted) {
                    EXPECT_NE(text.find("TLS=verificado takes only a server"), std::string::npos)
                        << what << ": " << text;
                } else if (method.handsOverPassword && !methodAllowed) {
                    EXPECT_NE(text.find("asked for a login method that hands over the password itself"),
                              std::string::npos)
                        << what << ": " << text;
                    EXPECT_EQ(text.find("caching_sha2_password is used only with TLS=verificado and CertificadoCA in"
                                        " section [Destino]") == std::string::npos,
                              verified)
                        << what << ": " << text;
                } else if (!sessionAllowed) {
                    EXPECT_NE(text.find("offers no TLS and TLS=exigido allows no session"), std::string::npos)
                        << what << ": " << text;
                }
                cases.push_back({what, password, verified && certificateAccepted});
            }
        }
    }

    fake_->stop();  // lets it record the last connections
    const std::string wire = fake_->received("wire");
    const std::string inside = fake_->received("inside");
    const std::string learned = fake_->received("learned");
    ASSERT_FALSE(wire.empty()) << fake_->events();
    for (const Case& c : cases) {
        EXPECT_EQ(wire.find(c.password), std::string::npos) << c.what << ": the password went over the wire in clear";
        EXPECT_EQ(learned.find(c.password), std::string::npos)
            << c.what << ": the password went encrypted with the server's own key";
        if (!c.mayArriveInsideTls) {
            EXPECT_EQ(inside.find(c.password), std::string::npos)
                << c.what << ": the password went inside TLS to a server whose certificate was not verified";
        }
    }
    // The table reached every path: full authentication, the server's key, TLS refused by the client.
    const std::string events = fake_->events();
    EXPECT_NE(events.find("full authentication"), std::string::npos) << events;
    EXPECT_NE(events.find("TLS handshake failed"), std::string::npos) << events;
}

// A server may answer any statement with a request for a file of this machine.
// A server that switches to a login method no client has is refused as asking for a method,
// in every mode; under "verificado", with a certificate that passed, never as a certificate's
// fault; and the refusal names the methods it may have been.
TEST_F(FakeServerTest, ASwitchToAnUnknownLoginMethodIsRefusedAsAMethodNotACertificate)
{
    const std::string ca = (certificates() / "ca.crt").string();
    const struct {
        const char* tls;
        unsigned port;
        const char* used;
        const char* refused;
    } cases[] = {
        {"pedido", 4001, "mysql_native_password,client_ed25519 are used with TLS=pedido",
         "(caching_sha2_password, sha256_password, mysql_clear_password, or dialog as PAM accounts use)"},
        {"exigido", 4003, "mysql_native_password,client_ed25519 are used with TLS=exigido",
         "(caching_sha2_password, sha256_password, mysql_clear_password, or dialog as PAM accounts use)"},
        {"verificado", 4003, "mysql_native_password,client_ed25519,caching_sha2_password are used with TLS=verificado",
         "(sha256_password, mysql_clear_password, or dialog as PAM accounts use)"},
        {"verificado", 4004, "mysql_native_password,client_ed25519,caching_sha2_password are used with TLS=verificado",
         "(sha256_password, mysql_clear_password, or dialog as PAM accounts use)"},
    };
    for (const auto& c : cases) {
        const std::string what = std::string("TLS=") + c.tls + " port " + std::to_string(c.port);
        const std::string text =
            login(c.port, "unknown_method", "S3cret-unknown", c.tls, std::string(c.tls) == "verificado" ? ca : "");
        EXPECT_NE(text.find("Login refused for Destino, account 'unknown_method': the server asked for a login method"
                            " that hands over the password itself " +
                            std::string(c.refused) + " or one this program does not know"),
                  std::string::npos)
            << what << ": " << text;
        EXPECT_NE(text.find(c.used), std::string::npos) << what << ": " << text;
        EXPECT_EQ(text.find("certificate"), std::string::npos) << what << ": " << text;
    }
    fake_->stop();
    EXPECT_NE(fake_->events().find("switch zz_unknown_method"), std::string::npos) << fake_->events();
}

// The name check is the client library's (OpenSSL's host check): a certificate without a
// subjectAltName is matched by its common name, so one of the named CA whose CN is the
// address is taken under "verificado", and one whose CN is another address is not.
TEST_F(FakeServerTest, ACertificateWithoutAltNamesIsMatchedByItsCommonName)
{
    const fs::path folder = certificates();
    const std::string ca = (folder / "ca.crt").string();
    for (const auto& [commonName, opens] :
         {std::pair{fake_->address(), true}, {std::string("10.213.255.254"), false}}) {
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                 "/CN=" + commonName, "-keyout", (folder / "good.key").string(), "-out", (folder / "cn.csr").string()});
        openssl({"x509", "-req", "-in", (folder / "cn.csr").string(), "-CA", ca, "-CAkey", (folder / "ca.key").string(),
                 "-set_serial", opens ? "777" : "778", "-days", "2", "-out", (folder / "good.crt").string()});
        const std::string text = login(4003, "mysql_native_password", "S3cret-cn", "verificado", ca);
        EXPECT_EQ(text.empty(), opens) << commonName << ": " << text;
        if (!opens) {
            EXPECT_NE(text.find("TLS=verificado takes only a server"), std::string::npos) << text;
        }
    }
}

TEST_F(FakeServerTest, NoLocalFileIsSentWhenTheServerAsksForOne)
{
    login(4001, "mysql_native_password+infile", "S3cret-infile", "", "");
    fake_->stop();
    EXPECT_NE(fake_->events().find("local file requested"), std::string::npos) << fake_->events();
    EXPECT_EQ(fake_->received("wire").find("conteudo-do-arquivo-local-7731"), std::string::npos);
    EXPECT_EQ(fake_->events().find("local file data"), std::string::npos) << fake_->events();
}

TEST(TlsOptions, TextsOfTheSettingsFile)
{
    const struct {
        const char* mode;
        const char* caFile;
        db::TlsMode expected;
        const char* problem;  // a piece of it; empty for none
    } cases[] = {
        {"", "", db::TlsMode::Requested, ""},
        {"pedido", "", db::TlsMode::Requested, ""},
        {" EXIGIDO\t", "", db::TlsMode::Required, ""},
        {"Verificado", " /etc/replicador/ca.pem ", db::TlsMode::Verified, ""},
        {"verificada", "", db::TlsMode::Requested, "TLS=verificada is not a value of TLS: write pedido, exigido or"},
        {"sim", "", db::TlsMode::Requested, "TLS=sim is not a value"},
        {"verificado", "", db::TlsMode::Verified, "TLS=verificado needs CertificadoCA"},
        {"", "/etc/ca.pem", db::TlsMode::Requested, "CertificadoCA=/etc/ca.pem is used only with TLS=verificado"},
        {"exigido", "/etc/ca.pem", db::TlsMode::Required, "is used only with TLS=verificado"},
    };
    for (const auto& c : cases) {
        const db::TlsOptions options = db::makeTlsOptions(c.mode, c.caFile);
        const std::string what = std::string("TLS=") + c.mode + " CertificadoCA=" + c.caFile;
        if (*c.problem) {
            EXPECT_NE(options.problem.find(c.problem), std::string::npos) << what << ": " << options.problem;
            continue;
        }
        EXPECT_EQ(options.problem, "") << what;
        EXPECT_EQ(options.mode, c.expected) << what;
        EXPECT_EQ(options.caFile, c.expected == db::TlsMode::Verified ? "/etc/replicador/ca.pem" : "") << what;
    }
}

// As root on `server`, with the settings file's two TLS texts.
void configureWithTls(db::Connection& connection, const testsupport::MariaDbServer& server, const std::string& tls,
                      const std::string& caFile)
{
    connection.configure({.endereco = server.host(),
                          .porta = std::to_string(server.port()),
                          .banco = "",
                          .usuario = "root",
                          .senha = server.rootPassword(),
                          .tls = tls,
                          .certificadoCa = caFile});
}

// Settings that cannot be followed stop that side before anything is sent: never a session
// with less protection than they ask for.
TEST(LoginSecurity, SettingsThatCannotBeFollowedStopTheSideBeforeConnecting)
{
    const auto& destination = TestServers::instance().destination();
    const struct {
        const char* tls;
        const char* caFile;
        const char* expected;
    } cases[] = {
        {"verificada", "", "[Replicador][MySQL] Destino is not opened: TLS=verificada is not a value of TLS"},
        {"verificado", "", "[Replicador][MySQL] Destino is not opened: TLS=verificado needs CertificadoCA"},
        {"verificado", "/nao/existe/ca.pem",
         "[Replicador][MySQL] Login refused for Destino, account 'root': CertificadoCA=/nao/existe/ca.pem cannot be"
         " read (No such file or directory)"},
    };
    for (const auto& c : cases) {
        db::Connection connection("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
        configureWithTls(connection, destination, c.tls, c.caFile);
        const std::string text = testsupport::openError(connection);
        EXPECT_TRUE(text.starts_with(c.expected)) << text;
        EXPECT_NE(text.find("section [Destino]"), std::string::npos) << text;
        EXPECT_FALSE(connection.connected());
    }
}

std::string firstCell(db::Connection& connection, const std::string& sql)
{
    db::Statement query(connection, "qryTeste");
    query.setText(sql);
    query.open();
    return query.eof() ? std::string() : query.value(0).bytesValue();
}

// The destination serves another certificate (folder/NAME.crt and NAME.key) while it lives:
// its files replaced and read again by FLUSH SSL, then its own put back the same way.
class ServedCertificate {
public:
    ServedCertificate(const testsupport::MariaDbServer& server, const fs::path& folder, const std::string& name)
        : server_(server), saved_(folder / "own")
    {
        fs::create_directories(saved_);
        for (const char* file : {"cert.pem", "key.pem"})
            fs::copy_file(server_.folder() / file, saved_ / file, fs::copy_options::overwrite_existing);
        serve(folder / (name + ".crt"), folder / (name + ".key"));
    }
    ~ServedCertificate() { serve(saved_ / "cert.pem", saved_ / "key.pem"); }
    ServedCertificate(const ServedCertificate&) = delete;
    ServedCertificate& operator=(const ServedCertificate&) = delete;

private:
    void serve(const fs::path& certificate, const fs::path& key) const
    {
        fs::copy_file(certificate, server_.folder() / "cert.pem", fs::copy_options::overwrite_existing);
        fs::copy_file(key, server_.folder() / "key.pem", fs::copy_options::overwrite_existing);
        server_.sql("FLUSH SSL");
    }

    const testsupport::MariaDbServer& server_;
    fs::path saved_;
};

// The ordinary login over TLS, with a password, in every mode. Under "verificado" the CA file
// decides: the server's own self-signed certificate, another server's (refused), and the
// tests' CA with a certificate it signed for the server's address, and one it signed for
// another name (refused: the right CA does not make the wrong server).
TEST(LoginSecurity, RealServerLogsInOverTlsInEveryModeAndVerifiesItsCertificate)
{
    const auto& destination = TestServers::instance().destination();
    const std::string ownCertificate = (destination.folder() / "cert.pem").string();
    const std::string otherCertificate = (TestServers::instance().origin().folder() / "cert.pem").string();
    const fs::path certificates = TestServers::instance().folder() / "served-certificates";
    fs::remove_all(certificates);
    fs::create_directories(certificates);
    makeAuthority(certificates, "ca");
    makeServerCertificate(certificates, "address", "ca", "IP:" + destination.host());
    makeServerCertificate(certificates, "othername", "ca", "DNS:outro.exemplo.invalid,IP:10.213.255.254");
    const std::string testsAuthority = (certificates / "ca.crt").string();
    const struct {
        const char* tls;
        std::string caFile;
        bool opens;
        std::string served;  // a certificate of `certificates` the server shows; empty: its own
    } cases[] = {
        {"", "", true, ""},
        {"pedido", "", true, ""},
        {"exigido", "", true, ""},
        {"verificado", ownCertificate, true, ""},
        {"verificado", otherCertificate, false, ""},
        {"verificado", testsAuthority, true, "address"},
        {"verificado", testsAuthority, false, "othername"},
    };
    for (const auto& c : cases) {
        const std::string what = std::string("TLS=") + c.tls + " CertificadoCA=" + c.caFile + " served " + c.served;
        std::optional<ServedCertificate> served;
        if (!c.served.empty())
            served.emplace(destination, certificates, c.served);
        db::Connection connection("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
        configureWithTls(connection, destination, c.tls, c.caFile);
        const std::string text = testsupport::openError(connection);
        if (!c.opens) {
            EXPECT_TRUE(
                text.starts_with("[Replicador][MySQL] Login refused for Destino, account 'root': TLS=verificado"
                                 " takes only a server that offers TLS with a certificate signed by"
                                 " CertificadoCA=" +
                                 c.caFile))
                << what << ": " << text;
            EXPECT_FALSE(connection.connected()) << what;
            continue;
        }
        ASSERT_EQ(text, "") << what;
        EXPECT_FALSE(connection.sslCipher().empty()) << what;
        EXPECT_EQ(firstCell(connection, "SELECT 41 + 1"), "42") << what;
    }
}

// Turned off on every connection: a statement that asks for a local file gets an error.
TEST(LoginSecurity, LoadDataLocalInfileIsRefusedOnTheRealServer)
{
    const auto& origin = TestServers::instance().origin();
    const fs::path file = TestServers::instance().folder() / "local-infile.txt";
    testsupport::writeFile(file, "1\n");
    origin.sql(
        "CREATE DATABASE IF NOT EXISTS local_infile; CREATE OR REPLACE TABLE local_infile.t (n INT);"
        "SET GLOBAL local_infile = 1;");
    auto connection = testsupport::connectionTo(origin, "local_infile", "Origem");
    db::Statement load(*connection, "qryLoad");
    load.setText("LOAD DATA LOCAL INFILE '" + file.string() + "' INTO TABLE t");
    EXPECT_THROW(load.execute(), db::DbError);
    EXPECT_EQ(origin.sql("SELECT COUNT(*) FROM local_infile.t"), "0\n");
    origin.sql("DROP DATABASE local_infile;");
}

}  // namespace
