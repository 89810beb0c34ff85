/*
 * Exercises the interval field with simulated keys, clicks, focus changes and pasting, and checks
 * its text, its value and its beeps. The fixture shows it with limits 15 and 600 and initial value
 * 20, in an active window beside a plain line edit that can take the focus. Typed characters are
 * filtered one by one, but setText() and pasting can leave text that is no number. The tests
 * therefore also pin down how stepping, value() and leaving the field treat such text.
 */
#include "app_test_support.h"

#include "app/spin_field.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using app::SpinField;

// Readable in failure messages, unlike QString.
std::string str(const QString& text) { return text.toStdString(); }

// A key event carries both a key code and a text, and each case gives both: Ctrl+A, for example,
// comes with the control character 1.
struct Stroke {
    Qt::Key key;
    QString text;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// The field as the panel has it, beside another field to move the focus to.
class SpinFieldTest : public testing::Test {
protected:
    // A widget has the keyboard focus only in the active window, so the window must be active
    // before setFocus() can be checked.
    void SetUp() override
    {
        apptest::application();
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        field = new SpinField(15, 600, 20, window_.get());
        other = new QLineEdit(window_.get());
        layout->addWidget(field);
        layout->addWidget(other);
        field->setBeep([this] { ++beeps; });
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        field->setFocus();
        ASSERT_TRUE(edit()->hasFocus());
    }

    QLineEdit* edit() const { return field->lineEdit(); }

    // The event goes to the inner line edit, which holds the focus, and carries exactly the text
    // of the case.
    void type(const Stroke& stroke)
    {
        QTest::sendKeyEvent(QTest::Click, edit(), stroke.key, stroke.text, stroke.modifiers);
    }

    // Owns both widgets below through Qt's parent relation, so the raw pointers must not be
    // deleted.
    std::unique_ptr<QWidget> window_;
    SpinField* field = nullptr;
    QLineEdit* other = nullptr;
    int beeps = 0;
};

TEST_F(SpinFieldTest, StartsAtItsInitialValue)
{
    EXPECT_EQ(str(field->text()), "20");
    EXPECT_EQ(field->minimum(), 15);
    EXPECT_EQ(field->maximum(), 600);
}

TEST_F(SpinFieldTest, TypingTakesOnlyNumberCharactersAndEditingKeys)
{
    const QString comma = QLocale().decimalPoint();
    // The rows for "20," and for the refused full stop hold only where the comma is the decimal
    // separator.
    ASSERT_EQ(comma, ",") << "tests run with Brazilian regional formats";
    struct Case {
        const char* what;
        QString start;
        std::vector<Stroke> strokes;
        QString expected;
        bool beeps;
    };
    // The filter judges single characters and not the resulting number, so "-+" is accepted. The
    // cursor starts at the end of the text: in "20", Left puts it between the digits and typing 1
    // gives "210".
    const Case cases[] = {
        {"digit", "20", {{Qt::Key_7, "7"}}, "207", false},
        {"signs", "", {{Qt::Key_Minus, "-"}, {Qt::Key_Plus, "+"}}, "-+", false},
        {"decimal separator", "20", {{Qt::Key_Comma, comma}}, "20,", false},
        {"letter", "20", {{Qt::Key_A, "a"}}, "20", true},
        {"capital letter", "20", {{Qt::Key_A, "A", Qt::ShiftModifier}}, "20", true},
        {"other separator", "20", {{Qt::Key_Period, "."}}, "20", true},
        {"space", "20", {{Qt::Key_Space, " "}}, "20", true},
        {"Enter", "20", {{Qt::Key_Return, "\r"}}, "20", true},
        {"keypad Enter", "20", {{Qt::Key_Enter, "\r", Qt::KeypadModifier}}, "20", true},
        {"Ctrl+B", "20", {{Qt::Key_B, "\x02", Qt::ControlModifier}}, "20", true},
        {"Backspace", "20", {{Qt::Key_Backspace, "\b"}}, "2", false},
        {"Home, Delete", "20", {{Qt::Key_Home, ""}, {Qt::Key_Delete, "\x7f"}}, "0", false},
        {"Left", "20", {{Qt::Key_Left, ""}, {Qt::Key_1, "1"}}, "210", false},
        {"Ctrl+A", "20", {{Qt::Key_A, "\x01", Qt::ControlModifier}, {Qt::Key_5, "5"}}, "5", false},
    };
    for (const Case& c : cases) {
        field->setText(c.start);
        beeps = 0;
        for (const Stroke& stroke : c.strokes)
            type(stroke);
        EXPECT_EQ(str(field->text()), str(c.expected)) << c.what;
        // Only whether it beeped is compared, not how often.
        EXPECT_EQ(beeps > 0, c.beeps) << c.what;
    }
}

TEST_F(SpinFieldTest, PastedTextIsKeptAsItIs)
{
    // None of these letters could be typed, yet pasting them is accepted without a beep.
    QGuiApplication::clipboard()->setText("abc");
    field->setText("");
    type({Qt::Key_V, "\x16", Qt::ControlModifier});
    EXPECT_EQ(str(field->text()), "abc");
    EXPECT_EQ(beeps, 0);
}

TEST_F(SpinFieldTest, ArrowsAndUpDownKeysStepWithinTheLimits)
{
    // The table holds references to these four functions, so they must outlive it.
    const std::function<void()> up = [this] { QTest::mouseClick(field->upButton(), Qt::LeftButton); };
    const std::function<void()> down = [this] { QTest::mouseClick(field->downButton(), Qt::LeftButton); };
    const std::function<void()> upKey = [this] { QTest::keyClick(edit(), Qt::Key_Up); };
    const std::function<void()> downKey = [this] { QTest::keyClick(edit(), Qt::Key_Down); };
    struct Case {
        QString start;
        const std::function<void()>& step;
        const char* how;
        QString expected;
    };
    // "abc" counts as 15, so up gives 16, while down would give 14 and stays at 15. From 5, up
    // makes 6, which is raised to 15; from 9000, down makes 8999, which is lowered to 600. INT_MAX
    // has no successor in an int, yet must still end at 600. "$20" is 32, so up gives 33.
    const Case cases[] = {
        {"20", up, "up arrow", "21"},
        {"20", down, "down arrow", "19"},
        {"20", upKey, "Up key", "21"},
        {"20", downKey, "Down key", "19"},
        {"600", up, "up arrow", "600"},
        {"600", upKey, "Up key", "600"},
        {"15", down, "down arrow", "15"},
        {"15", downKey, "Down key", "15"},
        // Not a whole number: the step starts from the minimum.
        {"abc", up, "up arrow", "16"},
        {"abc", downKey, "Down key", "15"},
        {"20,5", upKey, "Up key", "16"},
        // Whole numbers outside the limits land inside them.
        {"5", up, "up arrow", "15"},
        {"9000", downKey, "Down key", "600"},
        {QString::number(INT_MAX), upKey, "Up key", "600"},
        // Read by the rule of the stored interval, hexadecimal included.
        {"$20", up, "up arrow", "33"},
    };
    for (const Case& c : cases) {
        field->setText(c.start);
        c.step();
        EXPECT_EQ(str(field->text()), str(c.expected)) << c.how << " on " << str(c.start);
    }
    EXPECT_EQ(beeps, 0);
}

TEST_F(SpinFieldTest, HoldingAnArrowRepeatsTheStep)
{
    for (QToolButton* arrow : {field->upButton(), field->downButton()}) {
        EXPECT_TRUE(arrow->autoRepeat());
        EXPECT_EQ(arrow->autoRepeatDelay(), 400);
        EXPECT_EQ(arrow->autoRepeatInterval(), 100);
        // The arrows refuse the focus themselves, so that it can stay in the text.
        EXPECT_EQ(arrow->focusPolicy(), Qt::NoFocus);
    }
    field->setValue(20);
    QTest::mousePress(field->upButton(), Qt::LeftButton);
    // A single step gives 21, so reaching 23 proves the repeat. qWaitFor() keeps handling events,
    // which the repeat timer needs.
    EXPECT_TRUE(QTest::qWaitFor([this] { return field->value() >= 23; }, 5000)) << str(field->text());
    QTest::mouseRelease(field->upButton(), Qt::LeftButton);
}

TEST_F(SpinFieldTest, PressingAnArrowTakesTheFocusToTheField)
{
    other->setFocus();
    QTest::mouseClick(field->downButton(), Qt::LeftButton);
    EXPECT_TRUE(edit()->hasFocus());
    EXPECT_EQ(str(field->text()), "19");
}

TEST_F(SpinFieldTest, LeavingTheFieldClampsWholeNumbersOnly)
{
    const std::pair<QString, QString> cases[] = {
        {"5", "15"}, {"9000", "600"}, {"-3", "15"}, {"300", "300"}, {"abc", "abc"}, {"20,5", "20,5"}, {"", ""},
    };
    for (const auto& [typed, expected] : cases) {
        // The Tab of the pass before moved the focus away, so it must be brought back for this one
        // to leave the field again.
        field->setFocus();
        field->setText(typed);
        QTest::keyClick(edit(), Qt::Key_Tab);
        ASSERT_TRUE(other->hasFocus()) << "Tab must leave the field";
        EXPECT_EQ(str(field->text()), str(expected)) << str(typed);
    }
    EXPECT_EQ(beeps, 0);
}

TEST_F(SpinFieldTest, MenusAndOtherWindowsDoNotClamp)
{
    for (Qt::FocusReason reason : {Qt::PopupFocusReason, Qt::ActiveWindowFocusReason}) {
        field->setText("5");
        // The event is sent by hand, so only its reason is tested. Opening a menu or switching
        // windows may interrupt typing, and the unfinished "5" must survive that.
        QFocusEvent focusOut(QEvent::FocusOut, reason);
        QApplication::sendEvent(edit(), &focusOut);
        EXPECT_EQ(str(field->text()), "5") << reason;
    }
}

TEST_F(SpinFieldTest, ValueIsTheNumberInTheTextUnclamped)
{
    // Text that is not a whole number reads as the minimum 15, not as the initial value 20.
    const std::pair<QString, int> cases[] = {{"5", 5}, {"9000", 9000}, {"-3", -3}, {"abc", 15}, {"", 15}, {"20,5", 15}};
    for (const auto& [text, expected] : cases) {
        field->setText(text);
        EXPECT_EQ(field->value(), expected) << str(text);
    }
}

TEST_F(SpinFieldTest, SetValueClamps)
{
    // Unlike setText(), setValue() brings the number within the limits, even from the smallest
    // int.
    const std::pair<int, QString> cases[] = {{5, "15"}, {9000, "600"}, {INT_MIN, "15"}, {42, "42"}};
    for (const auto& [value, expected] : cases) {
        field->setValue(value);
        EXPECT_EQ(str(field->text()), str(expected)) << value;
    }
}

}  // namespace
