#include "app/spin_field.h"

#include "settings/interval_text.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace app {
namespace {

constexpr int kArrowWidth = 15;

// The whole number in the text, read by the same rule as the stored interval (32-bit
// decimal, or hexadecimal after "$", "x" or "0x"), so that the field and the settings
// file agree on what a number is. Two different fallbacks tell "no number" apart from
// a number equal to one of them.
std::optional<int> wholeNumber(const QString& text)
{
    const std::string bytes = text.toStdString();
    const int first = settings::intervalFromText(bytes, 0);
    if (first != settings::intervalFromText(bytes, 1))
        return std::nullopt;
    return first;
}

bool printable(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

bool acceptedCharacter(const QString& text)
{
    if (text == QLocale().decimalPoint())
        return true;
    if (text.size() != 1)
        return false;
    const char16_t c = text.front().unicode();
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-';
}

// Ctrl+Alt is AltGr on some keyboards, which types characters.
bool controlHeld(const QKeyEvent& key)
{
    return key.modifiers().testFlag(Qt::ControlModifier) && !key.modifiers().testFlag(Qt::AltModifier);
}

// Copy, paste, cut, select all and undo; other Ctrl+letter commands are refused.
bool acceptedShortcut(const QKeyEvent& key)
{
    if (!controlHeld(key) || key.key() < Qt::Key_A || key.key() > Qt::Key_Z)
        return true;
    switch (key.key()) {
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_X:
    case Qt::Key_A:
    case Qt::Key_Z:
        return true;
    default:
        return false;
    }
}

bool refused(const QKeyEvent& key)
{
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)
        return true;
    if (!acceptedShortcut(key))
        return true;
    // Keys that type nothing (Backspace, Delete, Left, Home, Tab, ...) are editing keys.
    return !controlHeld(key) && printable(key.text()) && !acceptedCharacter(key.text());
}

// Leaving for a context menu or another window is not leaving the field.
bool leavesTheField(const QFocusEvent& focus)
{
    return focus.reason() != Qt::PopupFocusReason && focus.reason() != Qt::ActiveWindowFocusReason;
}

}  // namespace

SpinField::SpinField(int minimum, int maximum, int initial, QWidget* parent)
    : QWidget(parent),
      minimum_(minimum),
      maximum_(maximum),
      edit_(new QLineEdit(this)),
      up_(createArrow(Qt::UpArrow, 1)),
      down_(createArrow(Qt::DownArrow, -1)),
      beep_(&QApplication::beep)
{
    auto* arrows = new QVBoxLayout;
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    arrows->addWidget(up_);
    arrows->addWidget(down_);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(edit_, 1);
    layout->addLayout(arrows);

    edit_->setObjectName(QStringLiteral("edit"));
    edit_->installEventFilter(this);
    setFocusProxy(edit_);
    setFocusPolicy(edit_->focusPolicy());
    setValue(initial);
}

QToolButton* SpinField::createArrow(Qt::ArrowType direction, int step)
{
    auto* arrow = new QToolButton(this);
    arrow->setObjectName(direction == Qt::UpArrow ? QStringLiteral("up") : QStringLiteral("down"));
    arrow->setArrowType(direction);
    arrow->setFocusPolicy(Qt::NoFocus);
    arrow->setAutoRepeat(true);
    arrow->setAutoRepeatDelay(kRepeatDelayMs);
    arrow->setAutoRepeatInterval(kRepeatIntervalMs);
    arrow->setFixedWidth(kArrowWidth);
    arrow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    // The arrows work on the field, so pressing one takes the focus there.
    connect(arrow, &QToolButton::pressed, this, [this] { edit_->setFocus(Qt::MouseFocusReason); });
    connect(arrow, &QToolButton::clicked, this, [this, step] { stepBy(step); });
    return arrow;
}

int SpinField::value() const { return wholeNumber(text()).value_or(minimum_); }

void SpinField::setValue(int value) { edit_->setText(QString::number(std::clamp(value, minimum_, maximum_))); }

QString SpinField::text() const { return edit_->text(); }

void SpinField::setText(const QString& text) { edit_->setText(text); }

void SpinField::stepBy(int steps)
{
    // Wide enough that a step from the largest int clamps instead of wrapping.
    const long long next = static_cast<long long>(value()) + steps;
    setValue(static_cast<int>(std::clamp<long long>(next, minimum_, maximum_)));
}

bool SpinField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && event->type() == QEvent::KeyPress)
        return handleKey(static_cast<const QKeyEvent&>(*event));
    if (watched == edit_ && event->type() == QEvent::FocusOut &&
        leavesTheField(static_cast<const QFocusEvent&>(*event)))
        clampWholeNumber();
    return QWidget::eventFilter(watched, event);
}

// Returns true when the key is used up here instead of reaching the line edit.
bool SpinField::handleKey(const QKeyEvent& key)
{
    if (key.key() == Qt::Key_Up || key.key() == Qt::Key_Down) {
        stepBy(key.key() == Qt::Key_Up ? 1 : -1);
        return true;
    }
    if (!refused(key))
        return false;
    if (beep_)
        beep_();
    return true;
}

void SpinField::clampWholeNumber()
{
    const std::optional<int> number = wholeNumber(text());
    if (number && (*number < minimum_ || *number > maximum_))
        setValue(*number);
}

}  // namespace app
