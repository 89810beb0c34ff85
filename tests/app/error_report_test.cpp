/*
 * Checks how an exception becomes what the user reads: a caption taken from the program path, a
 * message picked from nested exceptions and ended with a full stop, and a modal box. Tables of
 * given and expected strings cover the text functions. runReported is tried with a recorder
 * standing in for the box. The last test opens the real box and has a timer inspect and close it,
 * because showErrorBox does not return while the box is open.
 */
#include "app_test_support.h"

#include "app/error_report.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <stdexcept>

using app::errorCaption;
using app::errorText;
using app::withFullStop;

namespace {

// Both strings are UTF-8 and go through fromUtf8, so an accented letter is compared as one
// character and not as bytes.
struct TextCase {
    const char* given;
    const char* expected;
};

// The folder is removed before the first dot is sought. "/opt/v1.2/rePLIcador.tar.gz" becomes
// "rePLIcador.tar.gz", then "rePLIcador", and lowering everything after the first letter gives
// "replicador". The first letter keeps its case, and a name that begins with a dot leaves an empty
// caption.
TEST(ErrorReport, CaptionIsTheProgramNameUpToItsFirstDotWithLaterLettersInLowerCase)
{
    const TextCase cases[] = {
        {"/usr/bin/replicador", "replicador"},
        {"Replicador.exe", "Replicador"},
        {"REPLICADOR", "Replicador"},
        {"/opt/brisel/REPLICADOR.EXE", "Replicador"},
        {"/opt/v1.2/rePLIcador.tar.gz", "replicador"},
        {"ÁRVORE", "Árvore"},
        {"/usr/bin/.hidden", ""},
        {"", ""},
    };
    for (const TextCase& each : cases)
        EXPECT_EQ(errorCaption(QString::fromUtf8(each.given)), QString::fromUtf8(each.expected)) << each.given;
}

// The last character decides, by its code against the dot's 46. '/' is 47 and '3' is 51, so a stop
// is added; ')' is 41, '!' is 33, ',' is 44, '-' is 45 and the space is 32, so none is. '?' is 63
// and would qualify, but is an exception. Empty text stays empty.
TEST(ErrorReport, FullStopFollowsOnlyCharactersAfterTheDotInCodeOrder)
{
    const TextCase cases[] = {
        {"Falha ao conectar", "Falha ao conectar."},
        {"Erro 2003", "Erro 2003."},
        {"Não foi possível gravar em c:/bkp/", "Não foi possível gravar em c:/bkp/."},
        {"Tabela inválida: ação", "Tabela inválida: ação."},
        {"Pergunta?", "Pergunta?"},  // a question ends its sentence already
        {"Terminado.", "Terminado."},
        {"Servidor fora do ar (2013)", "Servidor fora do ar (2013)"},
        {"Pare!", "Pare!"},
        {"Termina em branco ", "Termina em branco "},
        {"lista,", "lista,"},
        {"traço-", "traço-"},
        {"", ""},
    };
    for (const TextCase& each : cases)
        EXPECT_EQ(withFullStop(QString::fromUtf8(each.given)), QString::fromUtf8(each.expected)) << each.given;
}

// Turns whatever the callable throws into a pointer that outlives the handler, with its nested
// exceptions attached, which is the form errorText takes. Null means nothing was thrown.
std::exception_ptr thrown(const std::function<void()>& thrower)
{
    try {
        thrower();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(ErrorReport, NestedErrorsShowTheInnermostMessageThatHasText)
{
    // The outer error has to be thrown from inside the handler, because throw_with_nested attaches
    // the exception being handled at that moment.
    const auto nested = [](const char* outer, const char* inner) {
        return thrown([&] {
            try {
                throw std::runtime_error(inner);
            } catch (...) {
                std::throw_with_nested(std::runtime_error(outer));
            }
        });
    };
    EXPECT_EQ(errorText(nested("Ciclo falhou", "Tabela replicacaodb ausente")), "Tabela replicacaodb ausente.");
    EXPECT_EQ(errorText(nested("Ciclo falhou", "")), "Ciclo falhou.");

    // From the inside out the messages are "", "meio" and "fora". The empty one is passed over and
    // the search ends at "meio", so the outermost is not simply the fallback.
    const auto threeLevels = thrown([] {
        try {
            try {
                throw std::runtime_error("");
            } catch (...) {
                std::throw_with_nested(std::runtime_error("meio"));
            }
        } catch (...) {
            std::throw_with_nested(std::runtime_error("fora"));
        }
    });
    EXPECT_EQ(errorText(threeLevels), "meio.");

    // An int carries no message, so the text comes from the error wrapped around it.
    const auto foreignInner = thrown([] {
        try {
            throw 42;
        } catch (...) {
            std::throw_with_nested(std::logic_error("fora"));
        }
    });
    EXPECT_EQ(errorText(foreignInner), "fora.");
}

// Two of the three calls throw, so two boxes are expected; the one that returns normally must add
// none. The thrown int has no message of its own but must still give the user some text. An
// exception escaping runReported would fail the test at the call.
TEST(ErrorReport, WhateverAHandlerThrowsReachesTheUserOnceAndGoesNoFurther)
{
    apptest::application();
    apptest::ErrorBoxRecorder errors;
    app::runReported([] { throw std::runtime_error("Sem memória"); });
    app::runReported([] { throw 7; });
    app::runReported([] {});

    ASSERT_EQ(errors.shown.size(), 2u);
    EXPECT_EQ(errors.shown[0].caption, errorCaption(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(errors.shown[0].text, "Sem memória.");
    EXPECT_FALSE(errors.shown[1].text.isEmpty());
}

TEST(ErrorReport, BoxIsModalCriticalWithOneOkButton)
{
    apptest::application();
    // Filled in while the box is open and checked afterwards, since the box can no longer be
    // queried once showErrorBox has returned.
    struct Seen {
        bool found = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString caption;
        QString text;
        QStringList buttons;
    } seen;
    // Looks for the box until it is up; a box that never comes up, or one without an Ok
    // button, is closed after a deadline so that the test fails instead of waiting forever.
    QTimer look;
    QElapsedTimer waited;
    waited.start();
    // Runs inside the box's own event loop, every 20 ms. The box is found among the top-level
    // widgets because showErrorBox hands out no pointer to it.
    QObject::connect(&look, &QTimer::timeout, [&seen, &look, &waited] {
        QMessageBox* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* each = qobject_cast<QMessageBox*>(widget); each && each->isVisible())
                box = each;
        if (box && !seen.found) {
            seen.found = true;
            seen.icon = box->icon();
            seen.caption = box->windowTitle();
            seen.text = box->text();
            // Lists every button by its standard number, so an extra button would make the list
            // differ from the single Ok.
            for (QAbstractButton* button : box->buttons())
                seen.buttons << QString::number(box->standardButton(button));
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                ok->click();
                look.stop();
                return;
            }
        }
        if (waited.elapsed() > 10000) {
            look.stop();
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* each = qobject_cast<QMessageBox*>(widget))
                    each->done(0);
        }
    });
    look.start(20);
    app::showErrorBox("replicador", "Falha ao conectar.");
    look.stop();

    ASSERT_TRUE(seen.found) << "no message box came up";
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.caption, "replicador");
    EXPECT_EQ(seen.text, "Falha ao conectar.");
    EXPECT_EQ(seen.buttons, QStringList{QString::number(QMessageBox::Ok)});
}

}  // namespace
