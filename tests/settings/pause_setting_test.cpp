#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>

#include "support/test_files.h"

namespace settings {
namespace {

// [Tempo] Pausa reads like the interval (whole numbers, hexadecimal markers, the default
// for anything else) and is held to 0..60000 milliseconds.
TEST(PauseSettingTest, ReadsLikeTheIntervalWithItsOwnDefaultAndLimits)
{
    QTemporaryDir dir;
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "Replica.ini";
    EXPECT_EQ(readPause(file).count(), 1000) << "no file";
    const struct {
        const char* lines;
        long long expected;
    } cases[] = {
        {"[Tempo]\r\nTempo=20\r\n", 1000},     {"[Tempo]\r\nPausa=0\r\n", 0},
        {"[tempo]\r\npausa=250\r\n", 250},     {"[Tempo]\r\nPausa=0x1F4\r\n", 500},
        {"[Tempo]\r\nPausa= 30 \r\n", 30},     {"[Tempo]\r\nPausa=30ms\r\n", 1000},
        {"[Tempo]\r\nPausa=\r\n", 1000},       {"[Tempo]\r\nPausa=-5\r\n", 0},
        {"[Tempo]\r\nPausa=90000\r\n", 60000}, {"[Tempo]\r\nPausa=99999999999\r\n", 1000},
    };
    for (const auto& c : cases) {
        testsupport::writeFile(file, c.lines);
        EXPECT_EQ(readPause(file).count(), c.expected) << c.lines;
    }
}

}  // namespace
}  // namespace settings
