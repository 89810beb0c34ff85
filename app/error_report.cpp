/*
 * Turns an escaped exception into a caption and a text and hands both to the installed presenter,
 * or to a modal critical box when that is empty.
 */
#include "app/error_report.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <utility>

namespace app {
namespace {

ErrorPresenter& currentPresenter()
{
    static ErrorPresenter presenter;
    return presenter;
}

QString programFile() { return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString(); }

}  // namespace

QString errorCaption(const QString& programFile)
{
    // "/opt/REPLICADOR.x.bin" gives "REPLICADOR" here and "Replicador" at the end; a name starting
    // with a dot gives an empty caption.
    const QString name = QFileInfo(programFile).fileName().section(QLatin1Char('.'), 0, 0);
    if (name.isEmpty())
        return name;
    return name.front() + name.mid(1).toLower();
}

void showErrorBox(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

ErrorPresenter setErrorPresenter(ErrorPresenter presenter)
{
    return std::exchange(currentPresenter(), std::move(presenter));
}

void reportError(const std::exception_ptr& error) noexcept
{
    // The function is noexcept, so without this catch a throw from the presenter or the text
    // building would end the program.
    try {
        const QString caption = errorCaption(programFile());
        const QString text = errorText(error);
        if (currentPresenter())
            currentPresenter()(caption, text);
        else
            showErrorBox(caption, text);
    } catch (...) {
        // Nothing is left to tell the user with; the program goes on.
    }
}

}  // namespace app
