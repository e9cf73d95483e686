/*
 * These tests check a proxy style and a style sheet loader against real Qt widgets. The style
 * tests ask the style object directly, or draw into an off-screen image and look for pixels. The
 * loader tests read sheets from a temporary file and from the compiled resources, then compare
 * what the widget or the application holds. The application's sheet and Qt's message handler are
 * shared by the whole process, so each test that changes them puts them back before it ends.
 */
#include <gtest/gtest.h>

#include "vantu/qt/app/general_style.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

// Q_INIT_RESOURCE declares its function in the enclosing namespace: keep it global.
static void init_app_resources()
{
    Q_INIT_RESOURCE(app_resources);
}

namespace {

std::unique_ptr<GeneralStyle> make_style()
{
    std::unique_ptr<GeneralStyle> style(new GeneralStyle());
    style->setBaseStyle(QStyleFactory::create("plastique"));
    return style;
}

// Whether drawing the primitive left any pixel on a transparent ground.
bool paints(QStyle const& style, QStyle::PrimitiveElement element)
{
    QImage image(40, 20, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so without this fill the scan below could find
    // leftovers and report a drawing that never happened.
    image.fill(Qt::transparent);
    QPushButton button;
    QStyleOptionFocusRect option;
    option.initFrom(&button);
    option.rect = QRect(2, 2, 36, 16);
    // Fusion draws its focus frame only when State_KeyboardFocusChange is set, and a button that
    // was never shown does not supply that flag through initFrom.
    option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    option.backgroundColor = Qt::white;
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        style.drawPrimitive(element, &option, &painter, &button);
    }
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

TEST(GeneralStyleTest, LayoutItemsAreTheOptionRectangle)
{
    auto const style = make_style();
    QStyleOption option;
    // The origin is off zero so that an answer with the right size but placed at (0, 0) would
    // fail.
    option.rect = QRect(3, 4, 50, 20);
    for (QStyle::SubElement element : {QStyle::SE_CheckBoxLayoutItem, QStyle::SE_ComboBoxLayoutItem,
                                       QStyle::SE_PushButtonLayoutItem, QStyle::SE_RadioButtonLayoutItem})
        EXPECT_EQ(style->subElementRect(element, &option, nullptr), option.rect) << element;
}

TEST(GeneralStyleTest, DisabledTextIsFlatAndNoFocusRectangleIsDrawn)
{
    auto const style = make_style();
    for (QStyle::StyleHint hint : {QStyle::SH_EtchDisabledText, QStyle::SH_DitherDisabledText}) {
        QStyleHintReturn untouched;
        // The 77 is a marker: if the style wrote to the return data while answering the hint, the
        // check below would notice.
        untouched.version = 77;
        EXPECT_EQ(style->styleHint(hint, nullptr, nullptr, &untouched), 0) << hint;
        EXPECT_EQ(untouched.version, 77);
    }
    // The base style does draw one, so the test sees the difference.
    std::unique_ptr<QStyle> const fusion(QStyleFactory::create("Fusion"));
    EXPECT_TRUE(paints(*fusion, QStyle::PE_FrameFocusRect));
    // With Fusion as the base, which was just shown to draw the frame, an empty image can only
    // come from GeneralStyle holding the primitive back.
    GeneralStyle fusionBased;
    fusionBased.setBaseStyle(QStyleFactory::create("Fusion"));
    EXPECT_FALSE(paints(fusionBased, QStyle::PE_FrameFocusRect));
    EXPECT_FALSE(paints(*style, QStyle::PE_FrameFocusRect));
}

TEST(LoadStyleSheetTest, MissingFileChangesNothingAWidgetGetsItsOwn)
{
    qApp->setStyleSheet("QWidget { color: #010203; }");
    LoadStyleSheet("/no/such/sheet.qss");
    EXPECT_EQ(qApp->styleSheet(), "QWidget { color: #010203; }");

    QTemporaryFile sheet;
    ASSERT_TRUE(sheet.open());
    sheet.write("QPushButton { color: #102030; }");
    // Closing flushes the text to disk, so the loader can read it by name; the file itself lasts
    // until the QTemporaryFile is destroyed.
    sheet.close();
    QPushButton button;
    LoadStyleSheet(sheet.fileName(), &button);
    EXPECT_EQ(button.styleSheet(), "QPushButton { color: #102030; }");
    EXPECT_EQ(qApp->styleSheet(), "QWidget { color: #010203; }");
    // Without a widget the sheet goes to the application and replaces the earlier text instead of
    // being appended to it.
    LoadStyleSheet(sheet.fileName());
    EXPECT_EQ(qApp->styleSheet(), "QPushButton { color: #102030; }");
    qApp->setStyleSheet(QString());
}

// Qt takes the message handler as a plain function pointer, which cannot capture anything, so the
// collected lines have to live outside the test.
QStringList gWarnings;
void collect(QtMsgType, QMessageLogContext const&, QString const& text)
{
    gWarnings << text;
}

TEST(LoadStyleSheetTest, TheApplicationSheetParsesAndStyles)
{
    init_app_resources();
    gWarnings.clear();
    // From here until the handler is restored the checks are EXPECT, because a failing ASSERT
    // would return early and leave collect installed for later tests.
    QtMessageHandler const previous = qInstallMessageHandler(collect);
    LoadStyleSheet(":/stylesheets/stylesheet_vantu.qss");
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    {
        QMainWindow window;
        auto* dock = new QDockWidget("Dock", &window);
        window.addDockWidget(Qt::LeftDockWidgetArea, dock);
        auto* central = new QWidget;
        for (QWidget* w :
             std::initializer_list<QWidget*>{new QPushButton("b"), new QCheckBox("c"), new QRadioButton("r"),
                                             new QComboBox, new QSlider(Qt::Vertical)})
            w->setParent(central);
        window.setCentralWidget(central);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // This button is created after the window was shown, so ensurePolished is what applies the
        // sheet to its palette before the colour is read.
        QPushButton probe(&window);
        probe.ensurePolished();
        EXPECT_EQ(probe.palette().color(QPalette::ButtonText), QColor("#d0d0d0"));
        EXPECT_EQ(window.palette().color(QPalette::Window), QColor("#393939"));
    }
    qInstallMessageHandler(previous);
    qApp->setStyleSheet(QString());
    // Other messages gathered on the way are tolerated; only parse complaints fail the test.
    for (QString const& warning : gWarnings)
        EXPECT_FALSE(warning.contains("Could not parse")) << warning.toStdString();
}

} // namespace
