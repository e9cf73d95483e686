#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <new>
#include <stdexcept>

#include "common/qt/color_dialog.h"
#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "common/qt/qt_widget_helpers.h"

namespace {

TEST(MessageBoxTest, ErrorTextKeepsPlaceholdersOfTheCallersText)
{
    struct Case
    {
        QString text;
        std::string cause;
        QString expected;
    };
    const Case cases[] = {
        {"Could not save the file.", "Disk full", "Could not save the file.\n\nError: Disk full"},
        // A file name holding "%1" must not swallow the cause.
        {"Could not open scan%1.png", "No such file", "Could not open scan%1.png\n\nError: No such file"},
        {"%2 and %1", "cause %1", "%2 and %1\n\nError: cause %1"},
        {"", "x", "\n\nError: x"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(error_message_text(std::runtime_error(c.cause), c.text), c.expected)
            << c.expected.toStdString();
}

TEST(MessageBoxTest, ExceptionMessage)
{
    EXPECT_EQ(exception_message(std::bad_alloc()), QString("Not enough memory"));
    EXPECT_EQ(error_message_text(std::bad_alloc(), "Open"), QString("Open\n\nError: Not enough memory"));
    // The exception text is UTF-8.
    EXPECT_EQ(exception_message(std::runtime_error("Fichier prot\xc3\xa9g\xc3\xa9")),
              QString::fromWCharArray(L"Fichier prot\u00e9g\u00e9"));
}

TEST(MessageBoxTest, ParentIsKeptUntilItIsDestroyed)
{
    EXPECT_EQ(message_box_parent(nullptr), nullptr);
    auto* window = new QWidget;
    EXPECT_EQ(message_box_parent(window), window);
    EXPECT_EQ(message_box_parent(nullptr), window);
    EXPECT_EQ(message_box_parent(), window);
    delete window;
    // A destroyed main window must not be handed out as a parent.
    EXPECT_EQ(message_box_parent(nullptr), nullptr);

    auto* second = new QWidget;
    EXPECT_EQ(message_box_parent(second), second);
    delete second;
    EXPECT_EQ(message_box_parent(), nullptr);
}

TEST(MessageBoxTest, CriticalBoxShowsTitleTextAndOk)
{
    auto* parent = new QWidget;
    message_box_parent(parent);

    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* boxParent = nullptr;
    int polls = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++polls;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            icon = box->icon();
            boxParent = box->parentWidget();
            box->button(QMessageBox::Ok)->click();
            timer.stop();
        } else if (polls > 500) {
            // Never leave a modal box open: close whatever is modal and fail below.
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    timer.start();

    show_error_message(std::runtime_error("Disk full"), "Could not save scan%1.png");

    EXPECT_EQ(title, QString("Vantu Zezuver 3"));
    EXPECT_EQ(title, get_application_title());
    EXPECT_EQ(text, QString("Could not save scan%1.png\n\nError: Disk full"));
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(boxParent, parent);
    delete parent;
}

// A box waits for the user: under a busy cursor (a failed open, a refused resize) it shows the
// normal pointer, and the busy one comes back for the work that goes on after it.
TEST(MessageBoxTest, ABoxUnderABusyCursorShowsTheNormalPointer)
{
    Qt::CursorShape during = Qt::BlankCursor;
    bool boxSeen = false;
    int polls = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++polls;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxSeen = true;
            during =
                QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::BlankCursor;
            box->button(QMessageBox::Ok)->click();
            timer.stop();
        } else if (polls > 500) {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    {
        BusyScope busy(false);
        timer.start();
        show_critical_message("The file is not a valid PSD file.");
        ASSERT_TRUE(boxSeen);
        EXPECT_EQ(during, Qt::ArrowCursor);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Boxes asked for under holds: the innermost one keeps them; what is dropped never shows;
// what is released goes to the hold around, or is shown when there is none; a held box
// whose moment has come passes every hold.
TEST(MessageBoxTest, HoldsKeepDropAndPassOnTheirBoxesInOrder)
{
    QStringList shown;
    MessageSink const previous = set_message_sink([&shown](MessageKind::Enum kind, QString const& text) {
        shown << QString("%1:%2").arg(int(kind)).arg(text);
    });
    std::vector<HeldMessage> taken;
    {
        MessageHold outer;
        show_critical_message("a");
        {
            MessageHold dropped;
            show_warning_message("lost");
            dropped.Drop();
            show_information_message("b");
            {
                MessageHold inner;
                show_critical_message("c");
                show_message_now(HeldMessage{MessageKind::WARNING, "now"});
                // Ends holding "c": passed on to the hold around it.
            }
            EXPECT_EQ(shown, QStringList{"2:now"});
            dropped.Release();
            show_critical_message("d");
        }
        EXPECT_EQ(shown, QStringList{"2:now"});
        taken = outer.Take();
        show_warning_message("e");
    }
    ASSERT_EQ(taken.size(), 4u);
    QStringList texts;
    for (HeldMessage const& message : taken)
        texts << QString("%1:%2").arg(int(message.kind)).arg(message.text);
    EXPECT_EQ(texts, (QStringList{"0:a", "1:b", "0:c", "0:d"}));
    // The outermost hold ended holding "e"; after it boxes show at once again.
    show_information_message("f");
    EXPECT_EQ(shown, (QStringList{"2:now", "2:e", "1:f"}));
    set_message_sink(previous);
}

} // namespace

namespace {

TEST(ColorDialogTest, HookAnswersAndIsRestored)
{
    QWidget parent;
    QColor seenInitial;
    QWidget* seenParent = nullptr;
    ColorDialogHook const previous =
        set_color_dialog_hook([&](QColor const& initial, QWidget* p, QString const&, int) {
            seenInitial = initial;
            seenParent = p;
            return QColor(1, 2, 3);
        });
    EXPECT_FALSE(previous);
    EXPECT_EQ(QColor(1, 2, 3), get_color_from_dialog(QColor(9, 8, 7), &parent));
    EXPECT_EQ(QColor(9, 8, 7), seenInitial);
    EXPECT_EQ(&parent, seenParent);

    // A cancelled dialog answers an invalid colour.
    set_color_dialog_hook([](QColor const&, QWidget*, QString const&, int) { return QColor(); });
    EXPECT_FALSE(get_color_from_dialog(Qt::red, nullptr).isValid());
    EXPECT_TRUE(set_color_dialog_hook({}));
}

} // namespace
