#include "common/qt/message_box.h"
#include "support/modal_box.h"
#include "vantu/qt/dialogs/dialog_processing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

QProgressBar* Bar(DialogProcessing& d)
{
    return d.findChild<QProgressBar*>("progressbar");
}

QString Text(DialogProcessing& d)
{
    return d.findChild<QLabel*>("label")->text();
}

// While it runs, nothing but the job's close() ends it: a window close, a widget-level
// close, Enter and Return leave it open and Start blocked; every Esc press, auto-repeats
// too, asks for a cancel.
TEST(Processing, OnlyTheJobClosesItAndEscAsksToCancel)
{
    QWidget parent;
    ASSERT_TRUE(vz_test::ShowStandInWindow(parent, 1270, 690, 0, 0));
    message_box_parent(&parent);
    DialogProcessing dialog(&parent);
    EXPECT_EQ(dialog.pos(), QPoint(435, 309));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);

    int cancels = 0;
    QObject::connect(&dialog, &DialogProcessing::Canceled, [&] { ++cancels; });
    dialog.SetMaximum(10);
    bool stillOpen = false;
    int barAtEnd = -1;
    QString textWhileRunning;
    auto drive = vz_test::ArmModal([&](QWidget* modal) {
        textWhileRunning = Text(dialog);
        dialog.IncreaseValue(4);
        dialog.IncreaseValue(7); // past the maximum: the bar stays
        barAtEnd = Bar(dialog)->value();
        modal->windowHandle()->close();
        static_cast<QWidget*>(modal)->close();
        QTest::keyClick(modal, Qt::Key_Return);
        QTest::keyClick(modal, Qt::Key_Enter);
        QTest::keyClick(modal, Qt::Key_Escape);
        QTest::sendKeyEvent(QTest::Press, modal, Qt::Key_Escape, QString(), Qt::NoModifier);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(modal, &repeat);
        QApplication::processEvents();
        stillOpen = modal->isVisible();
        vz_test::Screenshot("dialog_processing");
        // The job ends from a queued call.
        QTimer::singleShot(0, &dialog, [&] { dialog.close(); });
    });
    dialog.Start("Rendering...");
    EXPECT_TRUE(drive->driven);
    EXPECT_FALSE(drive->timedOut);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(textWhileRunning, QString("Rendering..."));
    EXPECT_EQ(barAtEnd, 4);
    EXPECT_EQ(cancels, 3);
    EXPECT_EQ(Text(dialog), QString("Processing..."));

    // The next job starts over a reset bar with its own text.
    QString second;
    int secondBar = -1;
    auto again = vz_test::ArmModal([&](QWidget*) {
        second = Text(dialog);
        secondBar = Bar(dialog)->value();
        dialog.close();
    });
    dialog.Start("Exporting to SVG...");
    EXPECT_TRUE(again->driven);
    EXPECT_EQ(second, QString("Exporting to SVG..."));
    EXPECT_EQ(secondBar, 0);
}

TEST(Processing, CloseBeforeStartIsHarmless)
{
    DialogProcessing dialog(nullptr);
    EXPECT_TRUE(dialog.close());
    EXPECT_FALSE(dialog.isVisible());
    auto drive = vz_test::ArmModal([&](QWidget* modal) {
        // Start cleared the permission again.
        modal->windowHandle()->close();
        QApplication::processEvents();
        EXPECT_TRUE(modal->isVisible());
        dialog.close();
    });
    dialog.Start("Rendering vector layers...");
    EXPECT_TRUE(drive->driven);
    EXPECT_FALSE(drive->timedOut);
}

} // namespace
