/*
 * Drives the feedback, account, publish and update windows with real clicks and key strokes
 * against a local HTTP server, then checks what was sent, shown and stored. The fixture starts the
 * server and puts its address in VZ_WEB_SITE before a test creates a window. A test scripts the
 * replies, shows the window, waits until it is exposed, acts on it and lets wait_until run until
 * the outcome appears. Messages records the boxes that would be shown, and the server's Records
 * hold the form parts received. QSettings outlives a single test, so the tests that depend on a
 * settings group clear or fill it first.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QUuid>

#include <memory>

#include "common/qt/identity.h"
#include "online_test_support.h"
#include "support/headless_core.h"
#include "support/http_test_server.h"
#include "support/test_env.h"
#include "vantu/brushes/gradient.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/online/dialog_feedback.h"
#include "vantu/online/dialog_publish.h"
#include "vantu/online/dialog_publish_preferences.h"
#include "vantu/online/dialog_update_checker.h"
#include "vantu/online/gallery_config.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/view/renderer_software.h"

namespace {

using online_test::LinkCatcher;
using online_test::Messages;
using online_test::ModalDriver;
using vz_test::HttpScript;
using vz_test::HttpTestServer;
using vz_test::wait_until;

void save_screenshot(QWidget& window, QString const& name)
{
    const QString dir = QStringLiteral(VZ_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    // grab() renders the widget itself, so other windows on the screen do not get into the
    // picture.
    const QImage picture = window.grab().toImage();
    ASSERT_FALSE(picture.isNull());
    ASSERT_TRUE(picture.save(dir + "/" + name));
}

// The box must exist under exactly this object name, as the result of findChild is used directly.
// The names differ in case: the account form has "buttonbox", the feedback and update windows
// "buttonBox".
QPushButton* button_of(QWidget& dialog, char const* box, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox*>(box)->button(which);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int mPaints = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++mPaints;
        // Returning false passes the event on, so the watched widget still paints itself.
        return false;
    }
};

class OnlineWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server has to listen before its address is taken. If this fails, googletest skips
        // the test body.
        ASSERT_TRUE(mServer.Listen());
        qputenv("VZ_WEB_SITE", mServer.BaseUrl().toUtf8());
        mFolder = vz_test::ScratchDir() + "/gl-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(mFolder + "/Data");
        mpConfig = std::make_unique<GalleryConfig>(mFolder, QString());
    }
    // The variable belongs to the whole process, so it is removed before this server goes away.
    void TearDown() override { qunsetenv("VZ_WEB_SITE"); }

    // Members are destroyed in reverse order, so the configuration goes before the server. Dialogs
    // local to a test body are gone before either, which keeps the plain pointer from
    // mpConfig.get() valid for them.
    HttpTestServer mServer;
    QString mFolder;
    std::unique_ptr<GalleryConfig> mpConfig;
};

TEST_F(OnlineWindows, FeedbackFormStaysLiveWhileTheServerIsSilentThenSends)
{
    const QByteArray feedback = "/products/videdevodire/app_interface/feedback.php";
    HttpScript silent;
    silent.mode = HttpScript::Mode::Stall;
    mServer.SetScript(feedback, silent);
    Messages messages;
    DialogFeedback dialog;
    // The timeout must leave time for three repaints and the screenshot below, yet end the silent
    // request within the test's patience.
    dialog.GetRemoteData().SetDefaultTimeout(1500);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.findChild<QPushButton*>("buttonTypeIdea"), Qt::LeftButton);
    QTest::keyClicks(dialog.findChild<QLineEdit*>("editEmail"), "new.user@example.com");
    QTest::keyClicks(dialog.findChild<QPlainTextEdit*>("editMessage"), "Could the strings glow in the dark?");
    auto* label = dialog.findChild<QLabel*>("labelMovieProcessing");
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    // Installed after the window is exposed and just before the click, so the first paints of the
    // idle label are not counted.
    PaintCounter paints(label);
    QTest::mouseClick(button_of(dialog, "buttonBox", QDialogButtonBox::Ok), Qt::LeftButton);

    ASSERT_NE(label->movie(), nullptr);
    EXPECT_EQ(label->movie()->state(), QMovie::Running);
    EXPECT_FALSE(button_of(dialog, "buttonBox", QDialogButtonBox::Ok)->isEnabled());
    // The window keeps repainting while the request waits: the animation is drawn again and again.
    ASSERT_TRUE(wait_until([&] { return paints.mPaints >= 3; }));
    // No box yet: the request is still waiting, so the busy state was seen before the timeout.
    EXPECT_TRUE(messages.mList.isEmpty());
    // The animation has room of its own beside the buttons.
    QSize const frame = label->movie()->frameRect().size();
    // An empty frame would let the size checks below pass without proving anything. The size is a
    // copy, because the movie is gone by the time the second busy state needs it.
    ASSERT_FALSE(frame.isEmpty());
    EXPECT_GE(label->width(), frame.width());
    EXPECT_GE(label->height(), frame.height());
    // right() is the last column inside the label, so a strictly smaller value means that the two
    // do not overlap.
    EXPECT_LT(label->geometry().right(), buttons->geometry().left());
    save_screenshot(dialog, "online_feedback_busy.png");

    ASSERT_TRUE(wait_until([&] { return !messages.mList.isEmpty(); }));
    EXPECT_EQ(
        messages.mList[0].second,
        QString("Unable to connect to the %1 server.\n\nConnection timed out.").arg(get_product_name()));
    // After the failure the form returns to its idle state and stays open, with its entries kept
    // for another try.
    EXPECT_EQ(label->movie(), nullptr);
    EXPECT_TRUE(button_of(dialog, "buttonBox", QDialogButtonBox::Ok)->isEnabled());
    EXPECT_TRUE(dialog.isVisible());
    // The request is recorded although it was never answered. Exactly one record also shows that
    // the timeout caused no second attempt.
    ASSERT_EQ(mServer.Records().size(), 1);
    EXPECT_EQ(mServer.Records()[0].Part("type"), "idea");

    // The server answers again: the same form, sent once more, goes through and closes.
    mServer.SetScript(feedback, HttpScript());
    // Nothing is typed again, so the fields in the second record prove that the form kept its
    // contents.
    QTest::mouseClick(button_of(dialog, "buttonBox", QDialogButtonBox::Ok), Qt::LeftButton);
    ASSERT_NE(label->movie(), nullptr);
    EXPECT_GE(label->width(), frame.width()); // a second busy state has its room too
    ASSERT_TRUE(wait_until([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The list still holds the timeout message at index 0, so the thanks are at index 1.
    ASSERT_EQ(messages.mList.size(), 2);
    EXPECT_EQ(messages.mList[1].second, "Thank you, your feedback was succesfully sent.");
    ASSERT_EQ(mServer.Records().size(), 2);
    EXPECT_EQ(mServer.Records()[1].Part("type"), "idea");
    EXPECT_EQ(mServer.Records()[1].Part("email"), "new.user@example.com");
    EXPECT_EQ(mServer.Records()[1].Part("message"), "Could the strings glow in the dark?");
}

TEST_F(OnlineWindows, AccountFormConfirmsANewUser)
{
    // An account left by another test or run would make the checks at the end pass without this
    // form.
    QSettings().remove("gallery");
    HttpScript created;
    // This word in the reply is what has to lead to the message about a created account.
    created.body = "msgNewUser";
    mServer.SetScript("/gallery/list.php", created);
    Messages messages;
    DialogPublishPreferences dialog(nullptr, mpConfig.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(dialog.findChild<QLineEdit*>("editAuthor"), "New Artist");
    QTest::keyClicks(dialog.findChild<QLineEdit*>("editEmail"), "artist@example.com");
    QTest::keyClicks(dialog.findChild<QLineEdit*>("editPassword"), "Gl0wing-Strings");
    QTest::keyClicks(dialog.findChild<QLineEdit*>("editWebsite"), "https://artist.example");
    // The form's tab order runs down the fields to the buttons.
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editEmail")->nextInFocusChain(),
              dialog.findChild<QLineEdit*>("editPassword"));
    save_screenshot(dialog, "online_account_form.png");
    QTest::mouseClick(button_of(dialog, "buttonbox", QDialogButtonBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // value(0) gives an empty pair when no message came, so the check fails instead of reading
    // past the end of the list.
    EXPECT_EQ(messages.mList.value(0).second, "Your account has been succesfully created.");
    EXPECT_EQ(QSettings().value("gallery/author").toString(), "New Artist");
    EXPECT_TRUE(DialogPublish::HasGalleryAccount());
}

TEST_F(OnlineWindows, PublishDialogSendsTheCanvas)
{
    QSettings settings;
    // The account is stored here so that this test does not depend on the account test having run
    // before it.
    settings.setValue("gallery/author", "New Artist");
    settings.setValue("gallery/email", "artist@example.com");
    settings.setValue("gallery/password", "Gl0wing-Strings");
    settings.sync();
    mServer.SetScript("/gallery/xx_publish.php", HttpScript());
    vz_test::HeadlessCore headless(640, 480);
    headless.SetUp(640, 480, 1);
    CanvasCore& core = *headless;
    // A light grey artwork over the first artwork's black, so the picture sent shows it.
    auto* top = dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetLayerAt(0));
    ASSERT_NE(top, nullptr);
    // The three channels are equal, so their order in the colour type does not matter to the
    // result.
    top->GetImage()->Fill(ColorAucP{180, 180, 180, 255});
    // The fill writes straight into the layer's image, so the layers are composited again before
    // the picture is taken.
    core.Painter().GetLayerManager()->RecompositeAll();

    Messages messages;
    DialogPublish dialog(&core.Painter(), nullptr, mpConfig.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(dialog.findChild<QLineEdit*>("editName"), "Night Strings");
    QTest::keyClicks(dialog.findChild<QPlainTextEdit*>("editDescription"), "First light of the new brush.");
    QTest::keyClicks(dialog.findChild<QLineEdit*>("editTags"), "abstract, blue");
    // The name, description and tags are filled in by now, so only the unticked terms box keeps
    // the button disabled.
    EXPECT_FALSE(dialog.findChild<QPushButton*>("buttonPublish")->isEnabled());
    QTest::mouseClick(dialog.findChild<QCheckBox*>("checkboxAccept"), Qt::LeftButton);
    EXPECT_TRUE(dialog.findChild<QPushButton*>("buttonPublish")->isEnabled());
    save_screenshot(dialog, "online_publish.png");

    // From here on links are recorded instead of opening a browser. It also catches links opened
    // by the publish click further down.
    LinkCatcher links;
    QTest::mouseClick(dialog.findChild<QPushButton*>("buttonTermsOfUse"), Qt::LeftButton);
    EXPECT_EQ(links.mLinks, QList<QUrl>({QUrl(mServer.BaseUrl() + "/gallery/terms-of-use-link.php")}));
    QTest::mouseClick(dialog.findChild<QPushButton*>("buttonPublish"), Qt::LeftButton);
    // The test runs the core's loop by hand, after the click and before waiting for the dialog to
    // close.
    core.MainLoop();
    ASSERT_TRUE(wait_until([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(mServer.Records().size(), 1);
    EXPECT_EQ(mServer.Records()[0].Part("width"), "640");
    EXPECT_EQ(mServer.Records()[0].Part("keyWords"), "abstract, blue");
    EXPECT_EQ(mServer.Records()[0].Part("fileName"), "Night Strings.jpg");
    // The uploaded bytes are decoded again, which shows that they are a real JPEG of the full
    // canvas size.
    const QImage sent = QImage::fromData(mServer.Records()[0].Part("image"), "JPG");
    ASSERT_EQ(sent.size(), QSize(640, 480));
    const QColor middle = sent.pixelColor(320, 240);
    // JPEG is lossy, so values from 176 to 184 pass. The black of the artwork below would be far
    // outside.
    EXPECT_NEAR(middle.red(), 180, 4);
    EXPECT_NEAR(middle.green(), 180, 4);
    EXPECT_NEAR(middle.blue(), 180, 4);
}

TEST_F(OnlineWindows, UpdateNoticeShowsThePageAndOpensTheLink)
{
    // Settings kept from an earlier check could otherwise influence whether the notice is due.
    QSettings().remove("update");
    HttpScript reply;
    // The reply is made of "key = value" lines. The page is named without a folder and is served
    // below from the folder of update_check.php.
    reply.body =
        "version = 330\ndata_version = 1\nhtml = notice.html\nurl_ok = https://example.com/download\n"
        "button_ok = Download now\nmenu_item = Update to 3.3...\n";
    mServer.SetScript("/products/videdevodire/app_interface/update_check.php", reply);
    HttpScript page;
    page.body = "<h2>Vantu Zezuver 3.3 is here</h2><p>Strings that <b>glow</b>, faster fills.</p>";
    mServer.SetScript("/products/videdevodire/app_interface/notice.html", page);
    DialogUpdateChecker checker;
    int updates = 0;
    QObject::connect(&checker, &DialogUpdateChecker::GotUpdate, [&] { ++updates; });
    checker.Check();
    ASSERT_TRUE(wait_until([&] { return updates == 1; }));
    ASSERT_TRUE(checker.ShouldShowPopup(DialogUpdateCheckerMode::UPDATE));

    LinkCatcher links;
    Messages messages;
    // The driver must exist before Exec, which does not return until the notice is closed. Its
    // timer fires inside that modal loop and hands the window to this handler.
    ModalDriver driver([&](QWidget* modal) {
        // A failed ASSERT leaves only the handler. The notice would then stay open until the
        // driver's watchdog rejects it after 20 seconds.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(modal));
        QTest::qWait(50);
        save_screenshot(*modal, "online_update_notice.png");
        QTest::mouseClick(button_of(*modal, "buttonBox", QDialogButtonBox::Ok), Qt::LeftButton);
    });
    checker.Exec(DialogUpdateCheckerMode::UPDATE);
    // The title comes from menu_item without its trailing dots: "Update to 3.3..." becomes "Update
    // to 3.3".
    EXPECT_EQ(checker.windowTitle(), "Update to 3.3");
    // Ok opens the address given as url_ok, once, and the catcher keeps it from reaching the
    // desktop.
    EXPECT_EQ(links.mLinks, QList<QUrl>({QUrl("https://example.com/download")}));
    EXPECT_TRUE(messages.mList.isEmpty());
}

} // namespace
