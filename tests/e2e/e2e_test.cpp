/*
 * Runs the real program on a private desktop between two live servers and drives it as a user
 * would, through tray menu, window and button. The fixture prepares the databases and settings
 * before it starts the program. The single test is one long story whose steps build on each other:
 * dock, show the window, replicate a row, stop, check that nothing more arrives, and quit. What
 * the program does is seen from outside, in its windows, its accessible widgets, the destination
 * table and its exit code.
 */
#include "desktop_session.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;
using testsupport::TestServers;

constexpr const char* kProduto = "CREATE TABLE produto (codigo INT PRIMARY KEY, nome VARCHAR(40));";
constexpr const char* kWindowTitle = "Replicador Brisel";

void writeSettings()
{
    auto& origin = TestServers::instance().origin();
    auto& destination = TestServers::instance().destination();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program starts. The interval of 15 belongs with the 20 s waits in the test, which
    // have to be longer.
    std::ofstream(E2E_SETTINGS_FILE) << "[Origem]\nEndereco=" << origin.host() << "\nPorta=" << origin.port()
                                     << "\nBanco=beleza\nUsuario=root\nSenha=\n[Destino]\nEndereco="
                                     << destination.host() << "\nPorta=" << destination.port()
                                     << "\nBanco=beleza\nUsuario=root\nSenha=" << destination.rootPassword()
                                     << "\n[Tempo]\nTempo=15\n";
}

void prepareDatabases()
{
    auto& origin = TestServers::instance().origin();
    auto& destination = TestServers::instance().destination();
    // Dropping the database first clears rows and pending changes of earlier runs. Both servers
    // get the product table, but the table of changes exists at the origin only.
    for (auto* server : {&origin, &destination})
        server->sql(
            "DROP DATABASE IF EXISTS beleza; CREATE DATABASE beleza CHARACTER SET utf8mb4;"
            "USE beleza;" +
            std::string(kProduto));
    origin.sql(
        "CREATE TABLE replicacaodb (id INT AUTO_INCREMENT PRIMARY KEY, tipo CHAR(1), tabela VARCHAR(64),"
        " campo VARCHAR(64), dados VARCHAR(255), campo2 VARCHAR(64), dados2 VARCHAR(255));",
        "beleza");
}

void addProduct(int codigo)
{
    const std::string code = std::to_string(codigo);
    // No trigger is created here, so the test records the change itself. For 1 the entry reads
    // 'I', 'produto', 'codigo', '1'. The product goes in first, so it is there when its entry is
    // read.
    TestServers::instance().origin().sql("INSERT INTO produto VALUES (" + code + ", 'produto " + code +
                                             "'); INSERT INTO replicacaodb (tipo, tabela, campo, dados)"
                                             " VALUES ('I', 'produto', 'codigo', '" +
                                             code + "');",
                                         "beleza");
}

bool arrived(int codigo)
{
    // The client prints the bare count and a newline. The code is the primary key, so the count is
    // 0 or 1.
    return TestServers::instance().destination().sql(
               "SELECT COUNT(*) FROM produto WHERE codigo = " + std::to_string(codigo), "beleza") == "1\n";
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        prepareDatabases();
        writeSettings();
        const std::filesystem::path artifacts = E2E_ARTIFACTS;
        auto environment = desktop.environment();
        // Keeps the program's data among the test artifacts instead of the user's home.
        environment["XDG_DATA_HOME"] = (artifacts / "data").string();
        program = std::make_unique<e2e::BackgroundProcess>(std::vector<std::string>{E2E_PROGRAM}, environment,
                                                           artifacts / "replicador.log");
    }

    std::optional<e2e::DesktopSession::Window> trayIcon() const
    {
        // The icon is told from the program's other windows by size: the tray is 32 pixels high,
        // so 64 leaves room.
        for (const auto& window : desktop.windows("--class", "replicador_e2e"))
            if (window.viewable && window.width <= 64 && window.height <= 64)
                return window;
        return std::nullopt;
    }

    std::optional<e2e::DesktopSession::Window> mainWindow() const
    {
        // A hidden window is returned as well, so callers check viewable themselves.
        for (const auto& window : desktop.windows("--name", kWindowTitle))
            if (window.width > 64)
                return window;
        return std::nullopt;
    }

    // A window of the program that is neither its tray icon nor its main window: the menu.
    bool menuShown() const
    {
        // One side over 64 rules out the icon, and both sides under 400 rule out the main window,
        // which is 681 by 436.
        for (const auto& window : desktop.windows("--class", "replicador_e2e"))
            if (window.viewable && (window.width > 64 || window.height > 64) && window.width < 400 &&
                window.height < 400)
                return true;
        return false;
    }

    // Right-clicks the tray icon and picks the menu's n-th item with the keyboard.
    void chooseFromTrayMenu(int item) const
    {
        auto icon = trayIcon();
        // A failed assertion here leaves only this helper; the test itself goes on.
        ASSERT_TRUE(icon.has_value());
        desktop.run({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
                     std::to_string(icon->y + icon->height / 2), "click", "3"});
        // Keys sent before the menu is open would not reach it.
        ASSERT_TRUE(e2e::eventually([this] { return menuShown(); }, 10s)) << "the tray menu opens";
        std::vector<std::string> keys = {"xdotool", "key"};
        // The first Down selects the first item, so items count from 1: item 2 takes Down, Down,
        // Return.
        for (int i = 0; i < item; ++i)
            keys.emplace_back("Down");
        keys.emplace_back("Return");
        desktop.run(keys);
    }

    e2e::DesktopSession desktop;
    // Declared after the desktop and so destroyed before it: the program ends while its display
    // still exists.
    std::unique_ptr<e2e::BackgroundProcess> program;
};

}  // namespace

TEST_F(EndToEnd, StartsInTheTrayReplicatesStopsAndEnds)
{
    ASSERT_TRUE(e2e::eventually([this] { return trayIcon().has_value(); }, 15s)) << "the tray icon docks";
    // Past the moment a program without a tray would show its window.
    EXPECT_FALSE(e2e::eventually(
        [this] {
            auto w = mainWindow();
            return w && w->viewable;
        },
        4s))
        << "the window stays hidden at start-up";

    chooseFromTrayMenu(1);  // "Maximizar"
    ASSERT_TRUE(e2e::eventually(
        [this] {
            auto w = mainWindow();
            return w && w->viewable;
        },
        10s));
    auto shown = mainWindow();
    EXPECT_EQ(shown->width, 681);
    EXPECT_EQ(shown->height, 436);
    desktop.saveScreenshot(std::filesystem::path(E2E_ARTIFACTS) / "replicador-window.png");

    addProduct(1);
    // 20 s covers one interval of 15 s and some time to apply the change.
    EXPECT_TRUE(e2e::eventually([] { return arrived(1); }, 20s)) << "a change arrives within one interval";

    // "Parar" is found by its accessible name and clicked where it is; once it is greyed out
    // the program has stopped.
    const auto parar = desktop.findAccessible("replicador_e2e", "push button", "Parar");
    ASSERT_TRUE(parar.has_value()) << "no \"Parar\" button on the accessibility bus";
    const auto button = desktop.extents(*parar);
    ASSERT_TRUE(button.has_value());
    // Clicks the middle of the button, in the screen coordinates that extents() returns.
    desktop.run({"xdotool", "mousemove", std::to_string(button->x + button->width / 2),
                 std::to_string(button->y + button->height / 2), "click", "1"});
    // The object found before is asked again, without a new search through the widgets.
    ASSERT_TRUE(e2e::eventually([&] { return !desktop.sensitive(*parar); }, 10s)) << "\"Parar\" was not taken";
    // Added only after the stop has shown, so a last round still under way cannot carry it over.
    addProduct(2);
    // Success takes the full 20 s, longer than one interval, so a program that was still
    // replicating would have had its turn.
    EXPECT_FALSE(e2e::eventually([] { return arrived(2); }, 20s)) << "nothing is applied after Parar";

    chooseFromTrayMenu(2);  // "Sair"
    // Zero means that the program ended by itself; one ended by SIGTERM would give 143, and one
    // still running gives no value.
    EXPECT_EQ(program->waitForExit(10s), std::optional<int>(0));
}
