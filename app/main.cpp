#include "app/main_window.h"
#include "app/program_icon.h"
#include "db/process_tuning.h"
#include "settings/secret_box.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    db::tuneProcessForClientLibrary();
    // The program takes no options: Qt sees only the program's name.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    QApplication::setWindowIcon(app::programIcon());
    // Ties the window to the installed menu entry, for desktops that group windows by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("replicador"));
    app::TfrmReplicador window(
        app::ProgramPaths{REPLICADOR_SETTINGS_FILE, REPLICADOR_MYSQL_LIBRARY, settings::SecretBox::defaultKeyFile()});
    return QApplication::exec();
}
