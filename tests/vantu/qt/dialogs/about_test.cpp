/*
 * Opens the about dialog modally and checks its version text, logo, layout and website button. The
 * dialog blocks inside exec(), so the interaction is armed beforehand and runs from within it,
 * storing what it sees in locals that are checked after the dialog closes. A recorder takes the
 * place of the desktop's https handler, so the click is captured instead of opening a browser.
 */
#include "common/qt/identity.h"
#include "support/modal_box.h"
#include "vantu/qt/dialogs/dialog_about.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

namespace {

// Records the addresses the dialog asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    UrlRecorder() { QDesktopServices::setUrlHandler("https", this, "Open"); }
    // Qt keeps a pointer to the handler object, so it must be unregistered before the recorder is
    // gone.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler("https"); }

    QList<QUrl> mOpened;

public slots:
    void Open(QUrl const& url) { mOpened << url; }
};

TEST(About, VersionLogoAndWebsiteButton)
{
    // The recorder handles only https; an address with another scheme would go past it to the real
    // desktop.
    ASSERT_TRUE(get_product_page_url().startsWith("https:"));
    UrlRecorder recorder;
    QWidget parent;
    ASSERT_TRUE(vz_test::ShowStandInWindow(parent, 800, 600));

    DialogAbout dialog(&parent);
    EXPECT_EQ(dialog.geometry(), QRect(0, 0, 414, 548));
    auto* version = dialog.findChild<QLabel*>("labelVersion");
    auto* logo = dialog.findChild<QLabel*>("label");
    auto* button = dialog.findChild<QPushButton*>("buttonWebsite");
    EXPECT_EQ(version->text(), QString("v. 3.2.0"));
    EXPECT_EQ(version->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_FALSE(logo->pixmap(Qt::ReturnByValue).isNull());

    QWidget* focusAfterTab = nullptr;
    QWidget* focusAfterClick = nullptr;
    bool versionAboveLogo = false;
    auto drive = vz_test::ArmModal([&](QWidget* modal) {
        versionAboveLogo = version->geometry().bottom() <= logo->geometry().top();
        vz_test::Screenshot("dialog_about");
        QTest::keyClick(modal, Qt::Key_Tab);
        QTest::keyClick(modal, Qt::Key_Tab);
        focusAfterTab = QApplication::focusWidget();
        QTest::mouseClick(button, Qt::LeftButton);
        focusAfterClick = QApplication::focusWidget();
        // Escape ends exec(); without it the test would stay in the dialog.
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    dialog.exec();
    EXPECT_TRUE(drive->driven);
    EXPECT_TRUE(versionAboveLogo);
    // Neither tabbing nor clicking may give the button focus.
    EXPECT_NE(focusAfterTab, button);
    EXPECT_NE(focusAfterClick, button);
    ASSERT_EQ(recorder.mOpened.size(), 1);
    EXPECT_EQ(recorder.mOpened.front(), QUrl(get_product_page_url()));
}

} // namespace

#include "about_test.moc"
