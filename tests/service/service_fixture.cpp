/*
 * Gives a test a new temporary folder, a recreated database on both servers and a settings file
 * that joins them, then lets it add changes at the origin, run the service program and count rows.
 * SetUp has to come first, since it sets folder_ and creates the tables the other methods use.
 */
#include "service_fixture.h"

#include "support/test_files.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace servicetest {

namespace fs = std::filesystem;

void ServiceFixture::SetUp()
{
    char pattern[] = "/tmp/replicadord-test-XXXXXX";
    // mkdtemp fills in the X's of the pattern in place, so it has to be a writable array and not a
    // literal.
    folder_ = ::mkdtemp(pattern);
    // The key of the sealed passwords lives here, not in the home of whoever runs the tests.
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    // --set-password seals for the user the service runs as: here, whoever runs the tests.
    ::setenv("REPLICADORD_USER", ::getpwuid(::geteuid())->pw_name, 1);
    // Dropping first clears what an earlier test left, as TearDown removes only the folder.
    for (auto* server : {&origin(), &destination()})
        server->sql(std::string("DROP DATABASE IF EXISTS ") + kDatabase + "; CREATE DATABASE " + kDatabase + "; USE " +
                    kDatabase + "; CREATE TABLE produto (codigo INT PRIMARY KEY, nome VARCHAR(40));");
    const std::string timeColumn =
        changeLog_ == ChangeLog::WithTime ? ", criado TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3)" : "";
    origin().sql(
        "CREATE TABLE replicacaodb (id INT AUTO_INCREMENT PRIMARY KEY, tipo CHAR(1), tabela VARCHAR(64),"
        " campo VARCHAR(64), dados VARCHAR(255), campo2 VARCHAR(64), dados2 VARCHAR(255)" +
            timeColumn + ");",
        kDatabase);
    writeSettings({});
}

void ServiceFixture::TearDown() { fs::remove_all(folder_); }

void ServiceFixture::writeSettings(const Settings& settings) const
{
    // The parameter hides the method of the same name, hence this->. The extra text comes last, so
    // lines without a section header of their own fall under the last section before them.
    testsupport::writeFile(
        this->settings(),
        "[Origem]\nEndereco=" + origin().host() + "\nPorta=" + std::to_string(settings.originPort) +
            "\nBanco=" + kDatabase + "\nUsuario=root\nSenha=\n[Destino]\nEndereco=" + destination().host() +
            "\nPorta=" + std::to_string(destination().port()) + "\nBanco=" + kDatabase +
            "\nUsuario=root\nSenha=" + settings.destinationPassword + "\n" + sections() + settings.extra);
}

void ServiceFixture::writeSettingsWithDestinationPassword(const std::string& password) const
{
    Settings settings;
    settings.destinationPassword = password;
    writeSettings(settings);
}

// Both ends are included: 1, 2 inserts products 1 and 2, each followed by its 'I' row in
// replicacaodb. A code already present breaks the primary key.
void ServiceFixture::addProducts(int from, int to)
{
    std::string sql;
    for (int codigo = from; codigo <= to; ++codigo) {
        const std::string code = std::to_string(codigo);
        sql += "INSERT INTO produto VALUES (" + code + ", 'produto " + code +
               "'); INSERT INTO replicacaodb (tipo, tabela, campo, dados) VALUES ('I', 'produto', 'codigo', '" + code +
               "');";
    }
    origin().sql(sql, kDatabase);
}

int ServiceFixture::count(const testsupport::MariaDbServer& server, const std::string& table)
{
    // stoi stops at the first character after the number, and throws if the output does not start
    // with one.
    return std::stoi(server.sql("SELECT COUNT(*) FROM " + table, kDatabase));
}

std::unique_ptr<ServiceProcess> ServiceFixture::startService() const
{
    return std::make_unique<ServiceProcess>(std::vector<std::string>{SERVICE_PROGRAM, "--settings", settings()},
                                            folder_ / "replicadord.log");
}

}  // namespace servicetest
