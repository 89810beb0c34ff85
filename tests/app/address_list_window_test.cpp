/*
 * Checks, against real test servers, what the main window's status line shows when an address
 * setting lists several servers.
 */
#include "app_test_support.h"

#include "support/test_files.h"
#include "support/connections.h"
#include "support/test_servers.h"

#include <QLabel>
#include <QTemporaryDir>

namespace {

using replication::StatusLine;
using testsupport::TestServers;

}  // namespace

TEST(AddressListWindow, StatusLineShowsTheMemberInUseAndASingleAddressAsTyped)
{
    apptest::application();
    // Stands in for the modal error box, which would otherwise wait for a click nobody makes.
    apptest::ErrorBoxRecorder errors;
    QTemporaryDir folder;
    const std::filesystem::path settings = std::filesystem::path(folder.path().toStdString()) / "Replica.ini";
    auto& origin = TestServers::instance().origin();
    auto& destination = TestServers::instance().destination();
    const std::string member = "127.0.0.1:" + std::to_string(destination.port());
    // Destino's first member is a port nobody listens on, so connecting has to move on to the
    // second. Its password is typed in clear, so no key file is needed to read it.
    testsupport::writeFile(
        settings, "[Origem]\nEndereco= 127.0.0.1\nPorta=" + std::to_string(origin.port()) +
                      "\nBanco=\n[Destino]\nEndereco=127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) +
                      ", " + member + "\nBanco=\nSenha=" + destination.rootPassword() + "\n");
    app::TfrmReplicador window(app::ProgramPaths{settings, REPLICADOR_TEST_MYSQL_LIBRARY,
                                                 std::filesystem::path(folder.path().toStdString()) / "secret.key"});
    EXPECT_TRUE(window.Destino().connected());
    // Only the member that answered is shown, not the whole list.
    EXPECT_EQ(window.statusLabel(StatusLine::Destino)->text().toStdString(), member);
    EXPECT_EQ(window.statusLabel(StatusLine::Origem)->text(), QStringLiteral("127.0.0.1"));
}
