/*
 * Checks which state file a settings file leads to, against a service's pair of paths made up in a
 * temporary folder. A table of path spellings goes through defaultStateFile first. Then
 * readMonitoringSettings is asked about files with and without [Estado]. That second part rewrites
 * one settings file between reads, so each expectation holds only for the write just before it.
 */
#include "settings/monitoring_settings.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace settings {
namespace {

namespace fs = std::filesystem;

// Only the settings file a service build was made for has that build's state file; any
// other settings without [Estado] Arquivo have theirs beside them.
TEST(MonitoringSettings, TheDefaultStateFileBelongsToItsSettingsFile)
{
    const QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString());
    const ServiceFiles service{folder / "etc" / "Replica.ini", folder / "state" / "replicadord.state"};
    fs::create_directories(folder / "etc");
    // Must exist before the link is made in it; the spelling with ".." below passes through it
    // too.
    fs::create_directories(folder / "other");
    testsupport::writeFile(service.settingsFile, "[Tempo]\nTempo=15\n");
    fs::create_symlink(service.settingsFile, folder / "other" / "link.ini");

    struct Case {
        const char* what;
        fs::path settingsFile;
        fs::path stateFile;
    };
    // The fourth case shares the name Replica.ini with the service's file, so the name alone must
    // not match. ".state" goes after the whole name, extension kept: teste.ini gives
    // teste.ini.state, though its folder "new" is never created.
    const Case cases[] = {
        {"the service's own", service.settingsFile, service.stateFile},
        {"the service's own, spelt another way", folder / "other" / ".." / "etc" / "Replica.ini", service.stateFile},
        {"the service's own through a link", folder / "other" / "link.ini", service.stateFile},
        {"another settings file", folder / "other" / "Replica.ini", folder / "other" / "Replica.ini.state"},
        {"another one not there yet", folder / "new" / "teste.ini", folder / "new" / "teste.ini.state"},
        {"a relative path", "Replica.ini", fs::current_path() / "Replica.ini.state"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(defaultStateFile(each.settingsFile, service), each.stateFile);
    }

    // Read from the settings: the default where [Estado] names no file, the key's file where it does.
    const fs::path other = folder / "other" / "Replica.ini";
    testsupport::writeFile(other, "[Tempo]\nTempo=15\n");
    EXPECT_EQ(readMonitoringSettings(other, service).stateFile, folder / "other" / "Replica.ini.state");
    EXPECT_EQ(readMonitoringSettings(service.settingsFile, service).stateFile, service.stateFile);
    testsupport::writeFile(other, "[Estado]\nArquivo=/srv/estado.json\n");
    EXPECT_EQ(readMonitoringSettings(other, service).stateFile, "/srv/estado.json");
    // A key present but empty is not a missing key: it gives an empty path, not the default beside
    // the settings.
    testsupport::writeFile(other, "[Estado]\nArquivo=\n");
    EXPECT_TRUE(readMonitoringSettings(other, service).stateFile.empty());
}

}  // namespace
}  // namespace settings
