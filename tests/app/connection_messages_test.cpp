/*
 * Starts the main window on configurations whose connections fail and checks the wording the user
 * gets. Each case from the shared tables writes its own Replica.ini in a temporary folder and says
 * how the message must start and what it must contain. The first test reads what construction
 * alone puts in the log, while the second also runs one cycle by calling Timer1Timer directly.
 */
#include "app_test_support.h"

#include "support/connection_failures.h"
#include "support/test_files.h"

#include <QTemporaryDir>

TEST(ConnectionMessages, EachFailureNamesTheSideAndTheAddressInTheWindow)
{
    apptest::application();
    for (const testsupport::FailureCase& each : testsupport::failureCases()) {
        SCOPED_TRACE(each.what);
        QTemporaryDir folder;
        const std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "Replica.ini";
        testsupport::writeFile(file, "[Origem]\n" + each.origem + "[Destino]\n" + each.destino);
        // Declared before the window, so that it is already recording while the constructor makes
        // its connections.
        apptest::ErrorBoxRecorder errors;
        app::TfrmReplicador window({file, REPLICADOR_TEST_MYSQL_LIBRARY, file.parent_path() / "secret.key"});
        const QStringList lines = apptest::logLines(window);
        // One side of the case fails and the other adds nothing; the assertion also guards the
        // lines[0] below.
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(QString::fromStdString(each.starts))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QString::fromStdString(each.contains))) << lines[0].toStdString();
        EXPECT_TRUE(errors.shown.empty());
    }
}

TEST(ConnectionMessages, EachCycleFailureNamesTheOriginAndItsAddressInTheWindow)
{
    apptest::application();
    for (const testsupport::CycleFailureCase& each : testsupport::cycleFailureCases()) {
        SCOPED_TRACE(each.what);
        each.prepare();
        QTemporaryDir folder;
        const std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "Replica.ini";
        testsupport::writeFile(file,
                               "[Origem]\n" + each.origem + "[Destino]\n" + testsupport::cycleDestinationSection());
        apptest::ErrorBoxRecorder errors;
        app::TfrmReplicador window({file, REPLICADOR_TEST_MYSQL_LIBRARY, file.parent_path() / "secret.key"});
        window.Timer1Timer();
        QStringList texts = apptest::logLines(window);
        for (const apptest::ShownError& shown : errors.shown)
            texts << shown.text;
        // A cycle can report through the log or a box, so both are pooled, and texts without the
        // expected fragment are left out of the count.
        const QStringList about = texts.filter(QString::fromStdString(each.contains));
        EXPECT_EQ(about.size(), each.texts) << texts.join('\n').toStdString();
        for (const QString& text : about)
            EXPECT_TRUE(text.startsWith(QString::fromStdString(each.starts))) << text.toStdString();
    }
}
