#include "app/main_window.h"
#include "app/program_icon.h"
#include "settings/secret_box.h"

#include <QApplication>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char* argv[])
{
#ifdef __GLIBC__
    // The compressed protocol allocates and frees a large buffer for every packet; without
    // this glibc hands that memory back to the kernel and faults it in again each time,
    // which halves the speed of a row-by-row copy.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
    // The program takes no options: Qt sees only the program's name.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    QApplication::setWindowIcon(app::programIcon());
    // Ties the window to the installed menu entry, for desktops that group windows by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("replicador"));
    app::TfrmReplicador window(app::ProgramPaths{REPLICADOR_SETTINGS_FILE, REPLICADOR_MYSQL_LIBRARY,
                                                 settings::SecretBox::defaultKeyFile()});
    return QApplication::exec();
}
