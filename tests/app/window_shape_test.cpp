#include "app_test_support.h"

#include "app/config_panel.h"
#include "app/spin_field.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

#include <string>

namespace {

using apptest::WindowTest;

// The longest text a field must show whole: an IPv4 address for the connection fields
// (the longest usual value of any of them), the dots of a ten-character password for
// the masked ones, and the largest interval.
QString longestText(const QLineEdit& field)
{
    if (field.echoMode() == QLineEdit::Password)
        return QString(10, QChar(0x25CF));
    if (field.parentWidget()->inherits("app::SpinField"))
        return QStringLiteral("600");
    return QStringLiteral("255.255.255.255");
}

// The room a line edit has for text before it scrolls: its contents rectangle less
// the text margins, the two-pixel margin Qt keeps on each side and one pixel for the
// cursor after the last character.
int textRoom(const QLineEdit& field)
{
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.lineWidth = field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field) : 0;
    option.features = QStyleOptionFrame::None;
    const QRect contents = field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
    return contents.marginsRemoved(field.textMargins()).width() - 2 * 2 - 1;
}

class WindowShapeTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        window->M1Click();
        QCoreApplication::processEvents();
    }

    void click(QToolButton* button)
    {
        button->click();
        QCoreApplication::processEvents();
    }

    void openPanel()
    {
        click(window->btnParar());
        click(window->btnConfigurar());
        ASSERT_TRUE(window->pnlConfiguracao()->isVisible());
    }

    QRect logGeometry() const { return window->findChild<QWidget*>("pnlErros")->geometry(); }
};

TEST_F(WindowShapeTest, OpeningAndClosingThePanelKeepsTheWindowAndTheLogInPlace)
{
    const QSize size = window->size();
    const QRect log = logGeometry();

    openPanel();
    EXPECT_EQ(window->size(), size) << "panel opened";
    EXPECT_EQ(logGeometry(), log) << "panel opened";

    click(window->btnIniciar());
    ASSERT_FALSE(window->pnlConfiguracao()->isVisible());
    EXPECT_EQ(window->size(), size) << "panel closed";
    EXPECT_EQ(logGeometry(), log) << "panel closed";
}

TEST_F(WindowShapeTest, EveryFieldOfThePanelShowsItsLongestTextWhole)
{
    openPanel();
    const QList<QLineEdit*> fields = window->pnlConfiguracao()->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 11) << "ten connection fields and the interval";
    for (const QLineEdit* field : fields) {
        const QString text = longestText(*field);
        const int needed = field->fontMetrics().horizontalAdvance(text);
        EXPECT_LE(needed, textRoom(*field))
            << field->objectName().toStdString() << " is " << field->width() << " px wide for " << text.toStdString();
    }
}

}  // namespace
