#pragma once

#include "app/error_report.h"
#include "app/main_window.h"
#include "app/message_log.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace apptest {

// One QApplication for the whole test program, on the offscreen platform unless the
// caller chose another. It goes before main returns: left to the exit handlers it would
// outlive Qt's own globals and crash there.
class ApplicationEnvironment : public testing::Environment {
public:
    static QApplication& application()
    {
        std::unique_ptr<QApplication>& app = instance();
        if (!app) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "app_tests";
            static char* argv[] = {name, nullptr};
            app = std::make_unique<QApplication>(argc, argv);
        }
        return *app;
    }
    void TearDown() override { instance().reset(); }

private:
    static std::unique_ptr<QApplication>& instance()
    {
        static std::unique_ptr<QApplication> app;
        return app;
    }
};

// GoogleTest owns and ends the environment.
inline testing::Environment* const applicationEnvironment =
    testing::AddGlobalTestEnvironment(std::make_unique<ApplicationEnvironment>().release());

inline QApplication& application() { return ApplicationEnvironment::application(); }

// Runs the application's event loop until something ends it, or at most `milliseconds`;
// then it returns kTimeLimitReached. The limit dies with the call, so it cannot end a
// later test's event loop.
inline constexpr int kTimeLimitReached = 99;
inline int execWithTimeLimit(int milliseconds)
{
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(kTimeLimitReached); });
    limit.start(milliseconds);
    return QCoreApplication::exec();
}

// A client library that is not there: every connection fails at once, with no server.
inline const char* const kMissingClientLibrary = "/nonexistent/replicador-tests/libmariadb-missing.so.3";
inline const char* const kMissingKeyFile = "/nonexistent/replicador-tests/secret.key";

struct ShownError {
    QString caption;
    QString text;
};

// Takes the error box's place for as long as it lives, remembering what it was shown.
// `onShow` stands for what happens while the modal box is open.
class ErrorBoxRecorder {
public:
    ErrorBoxRecorder()
        : previous_(app::setErrorPresenter([this](const QString& caption, const QString& text) {
              shown.push_back({caption, text});
              if (onShow)
                  onShow();
          }))
    {}
    ~ErrorBoxRecorder() { app::setErrorPresenter(std::move(previous_)); }
    ErrorBoxRecorder(const ErrorBoxRecorder&) = delete;
    ErrorBoxRecorder& operator=(const ErrorBoxRecorder&) = delete;

    std::vector<ShownError> shown;
    std::function<void()> onShow;

private:
    app::ErrorPresenter previous_;
};

// The log's lines as the user sees them; the line break after the last message ends it.
inline QStringList logLines(const app::TfrmReplicador& window)
{
    QStringList lines = window.Memo1()->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// A window of its own for each test, started without any server to reach.
class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        application();
        window = std::make_unique<app::TfrmReplicador>(
            app::ProgramPaths{"/nonexistent/replicador-tests/Replica.ini", kMissingClientLibrary, kMissingKeyFile});
    }
    void TearDown() override { window.reset(); }

    ErrorBoxRecorder errors;
    std::unique_ptr<app::TfrmReplicador> window;
};

}  // namespace apptest
