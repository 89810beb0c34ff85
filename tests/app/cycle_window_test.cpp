/*
 * Runs real replication cycles between two private database servers and interrupts them with the
 * window's own controls. The fixture leaves three inserts waiting in the origin's change log and
 * an empty table at the destination. A test queues a click with a zero-delay timer and then calls
 * Timer1Timer directly, so the click is handled inside the cycle, at the point where the cycle
 * lets events run. The outcome is read back from the servers, the timer and the status labels.
 */
#include "app_test_support.h"

#include "support/connections.h"
#include "support/test_servers.h"

#include <QLabel>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QToolButton>

#include <fstream>

namespace {

using testsupport::TestServers;

// A window replicating between the private servers, with the pause shortened.
class CycleWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        apptest::application();
        auto& origin = TestServers::instance().origin();
        auto& destination = TestServers::instance().destination();
        // Both databases are made anew for each test, so rows copied by an earlier test cannot be
        // counted. The destination gets only the empty t, which makes copied() start at "0\n".
        for (auto* server : {&origin, &destination}) {
            testsupport::recreateDatabase(*server, "ciclo");
            server->sql("CREATE TABLE t (id INT PRIMARY KEY);", "ciclo");
        }
        origin.sql(
            "CREATE TABLE replicacaodb (id INT AUTO_INCREMENT PRIMARY KEY, tipo CHAR(1), tabela VARCHAR(64),"
            " campo VARCHAR(64), dados VARCHAR(255), campo2 VARCHAR(64), dados2 VARCHAR(255));"
            "INSERT INTO t VALUES (1), (2), (3);"
            "INSERT INTO replicacaodb (tipo, tabela, campo, dados) VALUES"
            " ('I','t','id','1'), ('I','t','id','2'), ('I','t','id','3');",
            "ciclo");
        const std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "Replica.ini";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the window reads it.
        std::ofstream(file) << "[Origem]\nEndereco=127.0.0.1\nPorta=" << origin.port() << "\nBanco=ciclo\n"
                            << "[Destino]\nEndereco=127.0.0.1\nPorta=" << destination.port()
                            << "\nBanco=ciclo\nSenha=" << destination.rootPassword() << "\n";
        window = std::make_unique<app::TfrmReplicador>(
            app::ProgramPaths{file, REPLICADOR_TEST_MYSQL_LIBRARY, file.parent_path() / "secret.key"});
        window->replicator().setPause(std::chrono::milliseconds(0));
    }

    // The result is text that keeps its line break, hence comparisons with "3\n" rather than a
    // number.
    static std::string copied() { return TestServers::instance().destination().sql("SELECT COUNT(*) FROM t", "ciclo"); }

    // Members are destroyed in reverse order: the window goes first, while the recorder and the
    // folder it was started with still exist.
    QTemporaryDir folder;
    apptest::ErrorBoxRecorder errors;
    std::unique_ptr<app::TfrmReplicador> window;
};

}  // namespace

TEST_F(CycleWindowTest, PararDuringACycleLetsItFinishAndNoCycleFollows)
{
    // Handled where the cycle first lets events run.
    QTimer::singleShot(0, window.get(), [this] { window->btnParar()->click(); });
    window->Timer1Timer();
    // Parar came before the cycle had finished, yet all three records arrive: it holds back the
    // next cycle and does not cut short the current one.
    EXPECT_EQ(copied(), "3\n");
    EXPECT_FALSE(window->Timer1().enabled());
    EXPECT_TRUE(window->btnIniciar()->isEnabled());
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(CycleWindowTest, PararThenIniciarDuringACycleStartsNoCycleInsideIt)
{
    // With 1 ms, the timer that Iniciar arms again can run out while the first cycle is still
    // working, which is what could start a nested one.
    window->Timer1().setInterval(1);
    QTimer::singleShot(0, window.get(), [this] {
        window->btnParar()->click();
        window->btnIniciar()->click();
    });
    window->Timer1Timer();
    EXPECT_EQ(copied(), "3\n");
    // A cycle nested in the first would have applied the last records a second time.
    EXPECT_EQ(window->statusLabel(replication::StatusLine::Registros)->text(), "003");
    EXPECT_TRUE(window->Timer1().enabled()) << "running again after the cycle";
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(CycleWindowTest, SairDuringACycleEndsTheProgramAndLeavesTheRestInTheChangeLog)
{
    // Handled where the cycle first lets events run, before its first record.
    QTimer::singleShot(0, window.get(), [this] { window->tray().sair->trigger(); });
    window->Timer1Timer();
    // Unlike Parar, Sair stops the cycle before its next record. Nothing copied and three entries
    // still logged show that no change was dropped on the way out.
    EXPECT_EQ(copied(), "0\n");
    EXPECT_EQ(TestServers::instance().origin().sql("SELECT COUNT(*) FROM replicacaodb", "ciclo"), "3\n");
    EXPECT_FALSE(window->Timer1().enabled());
}

TEST_F(CycleWindowTest, TrayTooltipAndLastCheckShowTheStateUnderTheProgramName)
{
    // Before the first cycle the tooltip is the program name alone; the cycle adds the second
    // line.
    EXPECT_EQ(window->tray().icon->toolTip(), "Brisel Replicador");
    window->Timer1Timer();
    ASSERT_EQ(copied(), "3\n");
    const QStringList tooltip = window->tray().icon->toolTip().split('\n');
    ASSERT_EQ(tooltip.size(), 2) << window->tray().icon->toolTip().toStdString();
    EXPECT_EQ(tooltip[0], "Brisel Replicador");
    EXPECT_TRUE(tooltip[1].startsWith("Pendentes: 0; último ciclo sem falha ")) << tooltip[1].toStdString();
    EXPECT_EQ(window->statusLabel(replication::StatusLine::Verificacao)->toolTip(), tooltip[1]);
}
