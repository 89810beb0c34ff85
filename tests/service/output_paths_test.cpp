// The service's own files at paths from the settings: the state and metrics it writes and
// the state `--status` reads, against whatever a settings writer can name there.

#include "service/metrics_file.h"
#include "service/state_file.h"
#include "settings/secret_box.h"

#include "settings/special_files.h"
#include "service_fixture.h"
#include "service_process.h"
#include "support/hostile_paths.h"
#include "support/test_files.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <unistd.h>

namespace service {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

replication::ReplicationState someState()
{
    replication::ReplicationState state;
    state.takenAt = QDateTime::currentDateTimeUtc();
    state.carried = 7;
    return state;
}

// One of the service's outputs: how it is written and what it writes.
struct Output {
    const char* what;  // as its messages name it
    std::function<void(const fs::path&)> write;
    std::string content;
};

std::vector<Output> outputs()
{
    const replication::ReplicationState state = someState();
    return {
        {"the state file", [state](const fs::path& path) { writeStateFile(path, state); },
         QJsonDocument(replication::toJson(state)).toJson().toStdString()},
        {"the metrics file", [state](const fs::path& path) { writeMetricsFile(path, state); },
         metricsText(state).toStdString()},
    };
}

class OutputPathTest : public testing::Test {
protected:
    fs::path folder() const { return fs::path(dir_.path().toStdString()); }
    // A folder of its own for each case.
    fs::path freshFolder()
    {
        const fs::path path = folder() / ("case" + std::to_string(++cases_));
        fs::create_directory(path);
        return path;
    }

    QTemporaryDir dir_;
    // The key the service would seal with lives in the test's folder.
    ScopedEnv dataHome_{"XDG_DATA_HOME", (fs::path(dir_.path().toStdString()) / "data").string()};
    int cases_ = 0;
};

// What is at the path stays as it was, one error line names the output, the path and why.
TEST_F(OutputPathTest, WritersNeverReplaceWhatIsNotTheirOwn)
{
    const fs::path keyFile = settings::SecretBox::defaultKeyFile();
    ASSERT_TRUE(keyFile.string().starts_with(folder().string())) << keyFile;
    for (const Output& output : outputs()) {
        for (const testsupport::HostilePath& hostile : testsupport::hostilePaths(keyFile, output.content)) {
            SCOPED_TRACE(std::string(output.what) + " at " + hostile.name);
            if (hostile.needsRoot && ::geteuid() != 0) {
                std::cout << "not root: " << hostile.name << " left out\n";
                continue;
            }
            const fs::path caseFolder = freshFolder();
            const fs::path path = hostile.make(caseFolder);
            const std::string before = testsupport::whatIsAt(path);
            try {
                output.write(path);
                ADD_FAILURE() << "written";
            } catch (const std::runtime_error& error) {
                const std::string text = error.what();
                EXPECT_TRUE(
                    text.starts_with("Unable to write " + std::string(output.what) + " " + path.string() + ": "))
                    << text;
                EXPECT_TRUE(text.ends_with("; the service goes on without it")) << text;
                EXPECT_EQ(text.find('\n'), std::string::npos) << text;
            }
            EXPECT_EQ(testsupport::whatIsAt(path), before);
            if (fs::exists(caseFolder / "target")) {
                EXPECT_TRUE(testsupport::whatIsAt(caseFolder / "target").ends_with(testsupport::kPreciousContent));
            }
            for (const auto& entry : fs::directory_iterator(path.parent_path()))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
        }
    }
}

// A new file, an empty one and a file the output wrote before are replaced; a file of this
// user that holds something else is not.
TEST_F(OutputPathTest, WritersReplaceTheirOwnFilesOnly)
{
    for (const Output& output : outputs()) {
        SCOPED_TRACE(output.what);
        const fs::path path = freshFolder() / "output";
        output.write(path);
        EXPECT_TRUE(testsupport::whatIsAt(path).ends_with(output.content));
        testsupport::writeBytes(path, output.content + "\n");
        EXPECT_NO_THROW(output.write(path)) << "a file it wrote before";
        testsupport::writeBytes(path, "");
        EXPECT_NO_THROW(output.write(path)) << "an empty file";
        EXPECT_TRUE(testsupport::whatIsAt(path).ends_with(output.content));

        testsupport::writeBytes(path, "notes of the administrator\n");
        EXPECT_THROW(output.write(path), std::runtime_error);
        EXPECT_TRUE(testsupport::whatIsAt(path).ends_with("notes of the administrator\n"));
    }
}

// `--status` reads the state file the settings name: what is no regular file is refused at
// once, never waited on.
TEST_F(OutputPathTest, StateReaderRefusesWhatIsNoRegularFileWithoutWaiting)
{
    const struct {
        const char* hostile;
        const char* reason;
    } cases[] = {
        {"the key file", "holds no state"},         {"a link to a file", ": it is a symbolic link"},
        {"a FIFO", ": it is not a regular file"},   {"a folder", ": it is a folder"},
        {"a device", ": it is not a regular file"},
    };
    const std::vector<testsupport::HostilePath> hostiles =
        testsupport::hostilePaths(settings::SecretBox::defaultKeyFile(), outputs().front().content);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostile);
        const auto hostile =
            std::ranges::find_if(hostiles, [&](const auto& each) { return each.name == std::string_view(c.hostile); });
        ASSERT_NE(hostile, hostiles.end());
        if (hostile->needsRoot && ::geteuid() != 0)
            continue;
        const fs::path path = hostile->make(freshFolder());
        testsupport::finishesPromptly(path, [&] {
            try {
                readStateFile(path);
                ADD_FAILURE() << "read";
            } catch (const std::runtime_error& error) {
                EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
            }
        });
    }
}

// The same through the program: `--status` on a FIFO, and `--check` with a CertificadoCA that
// is no regular file, end at once with the reason. The destination is a server that offers
// TLS, so that the client library would read the CA file.
TEST_F(OutputPathTest, StatusAndCheckNeverWaitOnAPathOfTheSettings)
{
    const testsupport::MariaDbServer& destination = testsupport::TestServers::instance().destination();
    const fs::path settingsFile = folder() / "Replica.ini";
    const std::vector<testsupport::HostilePath> hostiles =
        testsupport::hostilePaths(settings::SecretBox::defaultKeyFile(), "");
    for (const testsupport::HostilePath& hostile : hostiles) {
        const std::string name = hostile.name;
        if (name != "a FIFO" && name != "a folder" && name != "a device")
            continue;
        if (hostile.needsRoot && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(name);
        const fs::path path = hostile.make(freshFolder());
        testsupport::writeBytes(settingsFile, "[Origem]\nEndereco=127.0.0.1\nPorta=1\n[Destino]\nEndereco=" +
                                                  destination.host() + "\nPorta=" + std::to_string(destination.port()) +
                                                  "\nUsuario=root\nSenha=" + destination.rootPassword() +
                                                  "\nTLS=verificado\nCertificadoCA=" + path.string() +
                                                  "\n[Estado]\nArquivo=" + path.string() + "\n");
        const auto status = testsupport::runProcess({SERVICE_PROGRAM, "--settings", settingsFile.string(), "--status"},
                                                    {}, std::chrono::seconds(20));
        EXPECT_EQ(status.exitCode, 2) << status.out << status.err;
        EXPECT_NE(status.out.find("Unable to read the state file " + path.string() + ": it is"), std::string::npos)
            << status.out;
        const auto check = testsupport::runProcess({SERVICE_PROGRAM, "--settings", settingsFile.string(), "--check"},
                                                   {}, std::chrono::seconds(20));
        EXPECT_NE(check.exitCode, 0);
        EXPECT_NE((check.out + check.err).find("CertificadoCA=" + path.string() + " cannot be read (it is"),
                  std::string::npos)
            << check.out << check.err;
    }
}

int countOf(const std::string& text, const std::string& part)
{
    int found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// The running service with its state file set to its own key and its metrics to a link.
class RunningServiceOutputs : public servicetest::ServiceFixture {
protected:
    RunningServiceOutputs() : ServiceFixture(ChangeLog::Plain) {}

    static fs::path keyFile() { return ::settings::SecretBox::defaultKeyFile(); }
    fs::path metrics() const { return folder_ / "metrics.prom"; }
    std::string sections() const override
    {
        return "[Tempo]\nTempo=15\n[Estado]\nArquivo=" + keyFile().string() + "\nMetricas=" + metrics().string() + "\n";
    }
};

// Each refusal is one line, once, and the changes are carried all the same.
TEST_F(RunningServiceOutputs, SaysOnceWhyAnOutputIsNotWrittenAndGoesOn)
{
    ::settings::SecretBox(keyFile()).prepareKey();
    const std::string key = testsupport::whatIsAt(keyFile());
    testsupport::writeBytes(folder_ / "target", testsupport::kPreciousContent);
    fs::create_symlink(folder_ / "target", metrics());
    addProducts(1, 1);
    auto service = startService();
    const auto carried = [&](int rows) {
        return servicetest::eventually([&] { return count(destination(), "produto") == rows; },
                                       std::chrono::seconds(30));
    };
    ASSERT_TRUE(carried(1)) << service->log();
    addProducts(2, 2);
    ASSERT_TRUE(carried(2)) << service->log();
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(std::chrono::seconds(10)), 0) << service->log();

    const std::string log = service->log();
    EXPECT_EQ(
        countOf(log, "Unable to write the state file " + keyFile().string() + ": it is in the folder of the key file"),
        1)
        << log;
    EXPECT_EQ(countOf(log, "Unable to write the metrics file " + metrics().string() +
                               ": it is a symbolic link; the service goes on without it"),
              1)
        << log;
    EXPECT_EQ(testsupport::whatIsAt(keyFile()), key) << "the key was replaced";
    EXPECT_TRUE(testsupport::whatIsAt(folder_ / "target").ends_with(testsupport::kPreciousContent));
}

}  // namespace
}  // namespace service
