// Where the state file lies when the settings name none, and what --status says when the
// state file is there but closed to the one who asks.

#include "service_fixture.h"
#include "service_process.h"
#include "support/test_files.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using servicetest::eventually;
namespace fs = std::filesystem;

class StateFilePlace : public servicetest::ServiceFixture {
protected:
    StateFilePlace() : ServiceFixture(ChangeLog::Plain) {}

    testsupport::ProcessResult status(const std::vector<std::string>& asUser = {}) const
    {
        std::vector<std::string> command = asUser;
        for (const std::string& part :
             {std::string(SERVICE_PROGRAM), std::string("--settings"), settings().string(), std::string("--status")})
            command.push_back(part);
        return testsupport::runProcess(command, {}, 30s);
    }

    static long long carriedIn(const fs::path& stateFile)
    {
        if (!fs::exists(stateFile))
            return -1;
        const QJsonObject state =
            QJsonDocument::fromJson(QByteArray::fromStdString(testsupport::readFile(stateFile))).object();
        return state.value("changes_carried").toInteger(-1);
    }
};

// A copy run on settings of its own without [Estado] (a test, the demo, a second origin)
// keeps its state beside those settings and leaves the state file of the service's own
// settings file as it was, even one it would take for its own.
TEST_F(StateFilePlace, SettingsWithoutEstadoKeepTheirStateBesideThemAndLeaveTheServicesFile)
{
    const fs::path servicesFile = SERVICE_STATE_FILE;
    const std::string servicesState =
        "{\n    \"changes_carried\": 4242,\n    \"taken_at\": \"2026-12-18T10:00:00.000Z\"\n}\n";
    testsupport::writeFile(servicesFile, servicesState);
    struct Removed {
        fs::path path;
        ~Removed() { fs::remove(path); }
    } removed{servicesFile};
    const auto servicesTime = fs::last_write_time(servicesFile);
    const fs::path besideSettings = settings().string() + ".state";
    ASSERT_EQ(testsupport::readFile(settings()).find("[Estado]"), std::string::npos);

    addProducts(1, 2);
    auto service = startService();
    ASSERT_TRUE(eventually([&] { return carriedIn(besideSettings) == 2; }, 30s))
        << service->log() << "\nthe service's file: " << testsupport::readFile(servicesFile);
    // --status on the same settings reads the same file.
    const auto shown = status();
    EXPECT_EQ(shown.exitCode, 0) << shown.out << shown.err;
    EXPECT_NE(shown.out.find("changes:           2 carried"), std::string::npos) << shown.out;
    service.reset();

    EXPECT_EQ(testsupport::readFile(servicesFile), servicesState);
    EXPECT_EQ(fs::last_write_time(servicesFile), servicesTime);
}

// A state file in a folder closed to the one who asks: --status says who may read it, not
// that the service may not be running.
TEST_F(StateFilePlace, StatusDeniedTheStateFileSaysWhoMayReadIt)
{
    const fs::path locked = folder_ / "locked";
    fs::create_directory(locked);
    testsupport::writeFile(locked / "replicadord.state", "{}\n");
    Settings settings;
    settings.extra = "[Estado]\nArquivo=" + (locked / "replicadord.state").string() + "\n";
    writeSettings(settings);

    // Denied to another user; root reads everything, so run as root the test asks as nobody.
    std::vector<std::string> asUser;
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr)
            GTEST_SKIP() << "no user nobody to ask as";
        asUser = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                  "--clear-groups"};
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(this->settings(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        fs::permissions(locked, fs::perms::owner_all);
    } else {
        fs::permissions(locked, fs::perms::none);
    }
    const auto denied = status(asUser);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(denied.exitCode, 2) << denied.out << denied.err;
    EXPECT_NE(denied.out.find("Permission denied (run as root or a member of the group replicador)"), std::string::npos)
        << denied.out << denied.err;
    EXPECT_EQ(denied.out.find("is the service running?"), std::string::npos) << denied.out;
}

}  // namespace
