#include "app_test_support.h"

#include "support/test_files.h"
#include "support/test_servers.h"

#include <QLabel>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using replication::StatusLine;
using testsupport::TestServers;

// A loopback port with nothing listening on it.
unsigned unusedPort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

}  // namespace

TEST(AddressListWindow, StatusLineShowsTheMemberInUseAndASingleAddressAsTyped)
{
    apptest::application();
    apptest::ErrorBoxRecorder errors;
    QTemporaryDir folder;
    const std::filesystem::path settings = std::filesystem::path(folder.path().toStdString()) / "Replica.ini";
    auto& origin = TestServers::instance().origin();
    auto& destination = TestServers::instance().destination();
    const std::string member = "127.0.0.1:" + std::to_string(destination.port());
    testsupport::writeFile(settings, "[Origem]\nEndereco= 127.0.0.1\nPorta=" + std::to_string(origin.port()) +
                                         "\nBanco=\n[Destino]\nEndereco=127.0.0.1:" + std::to_string(unusedPort()) +
                                         ", " + member + "\nBanco=\nSenha=" + destination.rootPassword() + "\n");
    app::TfrmReplicador window(app::ProgramPaths{settings, REPLICADOR_TEST_MYSQL_LIBRARY,
                                                 std::filesystem::path(folder.path().toStdString()) / "secret.key"});
    EXPECT_TRUE(window.Destino().connected());
    EXPECT_EQ(window.statusLabel(StatusLine::Destino)->text().toStdString(), member);
    EXPECT_EQ(window.statusLabel(StatusLine::Origem)->text(), QStringLiteral("127.0.0.1"));
}
