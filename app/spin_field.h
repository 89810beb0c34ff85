#pragma once

#include <QWidget>

#include <functional>
#include <utility>

class QKeyEvent;
class QLineEdit;
class QToolButton;

namespace app {

// A number field with up and down arrows that, unlike QSpinBox, lets any text stand
// while it is typed: the limits apply only to the arrows, to setValue and, for whole
// numbers, when the field loses the focus. The text is what gets saved.
class SpinField : public QWidget {
    Q_OBJECT
public:
    // Holding an arrow repeats the step after this long, then at this rate.
    static constexpr int kRepeatDelayMs = 400;
    static constexpr int kRepeatIntervalMs = 100;

    SpinField(int minimum, int maximum, int initial, QWidget* parent = nullptr);

    // The whole number in the text, not clamped; the minimum when there is none.
    int value() const;
    // Shows the value clamped to the limits.
    void setValue(int value);
    QString text() const;
    // Shows the text as it is, like a paste would.
    void setText(const QString& text);

    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }

    // Adds `steps` to value() and shows the result clamped, as the arrows do. Text that
    // is not a whole number counts as the minimum, so Up on "abc" gives 16, Down 15.
    void stepBy(int steps);

    // What a refused key sounds; QApplication::beep unless replaced.
    void setBeep(std::function<void()> beep) { beep_ = std::move(beep); }

    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* createArrow(Qt::ArrowType direction, int step);
    bool handleKey(const QKeyEvent& key);
    void clampWholeNumber();

    int minimum_;
    int maximum_;
    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
    std::function<void()> beep_;
};

}  // namespace app
