// The service's own files at paths from the settings: the state and metrics it writes and
// the state `--status` reads, against whatever a settings writer can name there.

#include "service/metrics_file.h"
#include "service/state_file.h"
#include "settings/secret_box.h"

#include "support/hostile_paths.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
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
                EXPECT_TRUE(text.starts_with("Unable to write " + std::string(output.what) + " " + path.string() +
                                             ": "))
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

}  // namespace
}  // namespace service
