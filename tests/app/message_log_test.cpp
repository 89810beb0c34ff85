#include "app_test_support.h"

#include <QScrollBar>
#include <QTextCursor>

namespace {

using apptest::WindowTest;

class MessageLogTest : public WindowTest {
protected:
    app::MessageLog& memo() { return *window->Memo1(); }
};

TEST_F(MessageLogTest, AddsEachMessageWithALineBreakAtTheEndWhereverTheCursorIs)
{
    window->appendLog("primeira");
    QTextCursor start = memo().textCursor();
    start.movePosition(QTextCursor::Start);
    memo().setTextCursor(start);
    window->appendLog("segunda\nem duas linhas");
    window->appendLog("terceira\r\nquarta");
    const QString before = memo().toPlainText();

    EXPECT_TRUE(before.endsWith("primeira\nsegunda\nem duas linhas\nterceira\nquarta\n")) << before.toStdString();

    memo().moveCursor(QTextCursor::End);
    memo().insertPlainText("anotação do usuário");
    window->appendLog("quinta");
    EXPECT_EQ(memo().toPlainText(), before + "anotação do usuário\nquinta\n");
}

TEST_F(MessageLogTest, ScrollsToTheNewestMessage)
{
    window->M1Click();
    for (int line = 0; line < 200; ++line)
        window->appendLog(QString("mensagem %1").arg(line));
    QScrollBar* bar = memo().verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(MessageLogTest, KeepsTheLastLinesDroppingTheOldestFirst)
{
    constexpr int kMore = 25;
    for (int line = 0; line < app::MessageLog::kMaxLines + kMore; ++line)
        window->appendLog(QString("mensagem %1").arg(line));
    window->appendLog("duas\nlinhas");
    const QStringList lines = memo().toPlainText().split('\n');
    ASSERT_EQ(lines.size(), app::MessageLog::kMaxLines + 1) << "the lines and the empty one after the last break";
    EXPECT_EQ(lines.front(), QString("mensagem %1").arg(kMore + 2));
    EXPECT_EQ(lines[lines.size() - 4], QString("mensagem %1").arg(app::MessageLog::kMaxLines + kMore - 1));
    EXPECT_EQ(lines[lines.size() - 3], "duas");
    EXPECT_EQ(lines[lines.size() - 2], "linhas");
    EXPECT_TRUE(lines.back().isEmpty());
}

}  // namespace
