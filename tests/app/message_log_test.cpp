/*
 * Checks the log at the bottom of the window: each message becomes one line at the end, control
 * characters show as escapes, the view follows the newest line and the oldest lines are dropped at
 * a limit. Messages enter through appendLog and are read back from the Memo1 document. That
 * document ends in an empty block after the last line break, which the line counts below include.
 */
#include "app_test_support.h"
#include "support/hostile_texts.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

using apptest::WindowTest;

class MessageLogTest : public WindowTest {
protected:
    app::MessageLog& memo() { return *window->Memo1(); }
};

TEST_F(MessageLogTest, AddsEachMessageWithALineBreakAtTheEndWhereverTheCursorIs)
{
    window->appendLog("primeira");
    // Puts the user's cursor at the top, so an append that used it would insert at the wrong end.
    QTextCursor start = memo().textCursor();
    start.movePosition(QTextCursor::Start);
    memo().setTextCursor(start);
    window->appendLog("segunda\nem duas linhas");
    window->appendLog("terceira\r\nquarta");
    const QString before = memo().toPlainText();

    // Compares only the end, because start-up may have logged lines already. The breaks inside the
    // messages appear as a backslash and a letter.
    EXPECT_TRUE(before.endsWith("primeira\nsegunda\\nem duas linhas\nterceira\\r\\nquarta\n")) << before.toStdString();

    memo().moveCursor(QTextCursor::End);
    // Leaves the last line without a break; the next message must first end that line and not join
    // it.
    memo().insertPlainText("anotação do usuário");
    window->appendLog("quinta");
    EXPECT_EQ(memo().toPlainText(), before + "anotação do usuário\nquinta\n");
}

// What a server or a change record sends can neither forge lines, nor reverse the
// writing, nor pass unseen.
TEST_F(MessageLogTest, EveryMessageIsOneLineWithItsControlsShownEscaped)
{
    // Blocks, not toPlainText(), which itself turns separators into line breaks.
    QTextDocument& log = *memo().document();
    for (const auto& hostile : testsupport::hostileTexts()) {
        SCOPED_TRACE(hostile.what);
        // The message fills the empty last block and opens a new one: the count rises by one and
        // the text is found in the block before the last.
        const int before = log.blockCount();
        window->appendLog(QString::fromStdString(hostile.text));
        ASSERT_EQ(log.blockCount(), before + 1) << log.toRawText().toStdString();
        EXPECT_EQ(log.lastBlock().previous().text().toStdString(), hostile.shown);
        EXPECT_TRUE(log.lastBlock().text().isEmpty());
    }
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
    // Numbers 0 to kMaxLines + 24 and then "uma" make kMaxLines + 26 messages. The 26 oldest, 0 to
    // 25, must go, so the first line left is 26, or kMore + 1. Lines from start-up are older still
    // and go before them.
    constexpr int kMore = 25;
    for (int line = 0; line < app::MessageLog::kMaxLines + kMore; ++line)
        window->appendLog(QString("mensagem %1").arg(line));
    window->appendLog("uma\nlinha");  // one line: its break shows escaped
    const QStringList lines = memo().toPlainText().split('\n');
    ASSERT_EQ(lines.size(), app::MessageLog::kMaxLines + 1) << "the lines and the empty one after the last break";
    EXPECT_EQ(lines.front(), QString("mensagem %1").arg(kMore + 1));
    EXPECT_EQ(lines[lines.size() - 3], QString("mensagem %1").arg(app::MessageLog::kMaxLines + kMore - 1));
    EXPECT_EQ(lines[lines.size() - 2], "uma\\nlinha");
    EXPECT_TRUE(lines.back().isEmpty());
}

}  // namespace
