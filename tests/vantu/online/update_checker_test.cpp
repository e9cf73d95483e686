/*
 * Checks the update notice from the server's reply to the click in its dialog. The fixture points
 * the program at a local server through VZ_WEB_SITE and empties the "update" settings group, then
 * a test serves a key = value reply and lets a fresh DialogUpdateChecker fetch it and the page it
 * names. Results are read from the GotUpdate signal count, the cached settings, the server's
 * records, and the links and messages caught while the dialog runs. The settings outlive a
 * checker, which is how one start influences the next, so tests with independent rows clear them
 * or rely on nothing having been stored.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "common/qt/identity.h"
#include "online_test_support.h"
#include "support/http_test_server.h"
#include "vantu/online/dialog_update_checker.h"

namespace {

using online_test::LinkCatcher;
using online_test::Messages;
using online_test::ModalDriver;
using vz_test::HttpScript;
using vz_test::HttpTestServer;
using vz_test::wait_until;

const QByteArray kCheck = "/products/videdevodire/app_interface/update_check.php";
const QByteArray kPage = "/products/videdevodire/app_interface/notice.html";
const QByteArray kPageBody = "<h3>Vantu Zezuver 3.3</h3><p>Brighter strings.</p>";

// Saves a reply as a sample in the corpus folder of the update reply fuzzer, replacing one of the
// same name. A file that cannot be opened is skipped without failing the test.
void seed(QString const& name, QByteArray const& bytes)
{
    const QString dir = QStringLiteral(VZ_FUZZ_CORPUS_DIR) + "/fuzz_update_reply";
    QDir().mkpath(dir);
    QFile f(dir + "/" + name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// A key that was not stored gives an empty string, which is how the tests tell "nothing cached"
// from a stored "0".
QString cached(char const* key)
{
    QSettings settings;
    settings.beginGroup("update");
    return settings.value(key).toString();
}

class UpdateNoticeTest : public ::testing::Test
{
protected:
    // The server must listen before its address goes into the environment, and the settings group
    // is removed so that a notice cached by an earlier test is not announced here.
    void SetUp() override
    {
        ASSERT_TRUE(mServer.Listen());
        qputenv("VZ_WEB_SITE", mServer.BaseUrl().toUtf8());
        QSettings().remove("update");
        HttpScript page;
        page.body = kPageBody;
        mServer.SetScript(kPage, page);
    }
    void TearDown() override { qunsetenv("VZ_WEB_SITE"); }

    void Serve(QByteArray const& reply)
    {
        HttpScript script;
        script.body = reply;
        mServer.SetScript(kCheck, script);
    }

    // One start: a fresh checker runs its check until the service has answered (and the
    // page, when one is named, has come).
    int Start(DialogUpdateChecker& checker)
    {
        // The spy is attached before Check, because a cached notice is announced from inside that
        // call.
        QSignalSpy spy(&checker, &DialogUpdateChecker::GotUpdate);
        // Records accumulate over several starts in one test, so growth is measured from here
        // instead of from zero.
        int const before = mServer.Records().size();
        checker.Check();
        // Both conditions are needed: the new record shows that the server was really asked, and
        // the pending count reaching 0 shows that the follow-up page download has ended too.
        EXPECT_TRUE(wait_until([&] {
            return mServer.Records().size() > before && checker.GetRemoteData().GetPendingCount() == 0;
        }));
        vz_test::drain_events(50);
        return spy.count();
    }

    HttpTestServer mServer;
};

// Mixes double-quoted, single-quoted and bare values; the quotes are not part of the captions
// expected below.
const QByteArray kNotice =
    "version = 330\ndata_version = 1\nhtml = notice.html\nurl_ok = https://example.com/get\n"
    "button_ok = \"Get it\"\nbutton_cancel = 'Later'\nmenu_item = Update to 3.3...\n";

// A notice is news until its dialog has been shown. Three starts share one cache: the first stores
// and shows the notice, the second gets the same reply and stays quiet, the third sees a higher
// data_version and may pop up again although version is unchanged.
TEST_F(UpdateNoticeTest, NoticePopsUpOncePerNews)
{
    Serve(kNotice);
    seed("notice.txt", kNotice);
    {
        DialogUpdateChecker first;
        EXPECT_EQ(Start(first), 1);
        EXPECT_EQ(mServer.RecordCount(kPage), 1);
        // The check sends the running program's version, 320, so the offered 330 is newer.
        EXPECT_EQ(mServer.Records()[0].Part("version"), "320");
        EXPECT_EQ(cached("seen"), "0");
        EXPECT_EQ(cached("html"), QString(kPageBody));
        EXPECT_EQ(cached("version"), "330");
        EXPECT_TRUE(first.ShouldShowPopup(DialogUpdateCheckerMode::UPDATE));
        EXPECT_EQ(first.GetMenuItemText(DialogUpdateCheckerMode::UPDATE), "Update to 3.3...");

        LinkCatcher links;
        Messages messages;
        QString title;
        QString label;
        QStringList captions;
        // Must exist before Exec, which does not return until the dialog closes; the driver reads
        // the texts and clicks OK from within that call.
        ModalDriver driver([&](QWidget* modal) {
            title = modal->windowTitle();
            label = modal->findChild<QLabel*>("label")->text();
            auto* box = modal->findChild<QDialogButtonBox*>("buttonBox");
            captions = QStringList(
                {box->button(QDialogButtonBox::Ok)->text(), box->button(QDialogButtonBox::Cancel)->text()});
            QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        first.Exec(DialogUpdateCheckerMode::UPDATE);
        // The title is the menu item's text without its trailing dots.
        EXPECT_EQ(title, "Update to 3.3");
        EXPECT_EQ(label, QString(kPageBody));
        EXPECT_EQ(captions, QStringList({"Get it", "Later"}));
        EXPECT_EQ(links.mLinks, QList<QUrl>({QUrl("https://example.com/get")}));
        EXPECT_TRUE(messages.mList.isEmpty());
        EXPECT_EQ(cached("seen"), "1");
        EXPECT_FALSE(first.ShouldShowPopup(DialogUpdateCheckerMode::UPDATE));
    }
    {
        // Next start, same reply: announced from the cache at once, not news.
        DialogUpdateChecker second;
        // Start is not used here because the count must be read between Check returning and the
        // server's answer.
        QSignalSpy spy(&second, &DialogUpdateChecker::GotUpdate);
        second.Check();
        EXPECT_EQ(spy.count(), 1);
        ASSERT_TRUE(wait_until([&] { return spy.count() == 2; }));
        EXPECT_FALSE(second.ShouldShowPopup(DialogUpdateCheckerMode::UPDATE));
    }
    {
        // A raised revision is news again.
        QByteArray raised = kNotice;
        raised.replace("data_version = 1", "data_version = 2");
        Serve(raised);
        DialogUpdateChecker third;
        // One signal for the notice cached by the earlier starts and one for the new reply.
        EXPECT_EQ(Start(third), 2);
        EXPECT_TRUE(third.ShouldShowPopup(DialogUpdateCheckerMode::UPDATE));
    }
}

// Replies that must leave the cache untouched and emit nothing. A named page is still fetched for
// versions 320 and 0, which are not newer than the running 320, so a download alone does not mean
// an update.
TEST_F(UpdateNoticeTest, RepliesThatStoreNothing)
{
    struct Row
    {
        char const* name;
        QByteArray reply;
        int pages; // page downloads
    };
    // The "nul" reply needs its length given, since it begins with a zero byte: 1 + 13 + 1 + 18 =
    // 33 bytes.
    const Row rows[] = {
        {"same-build", "version = 320\nhtml = notice.html\n", 1},
        {"no-html", "version = 330\n", 0},
        {"empty", "", 0},
        {"zero", "version = 0\nhtml = notice.html", 1},
        {"nul", QByteArray("\0version = 330\nhtml = notice.html", 33), 0},
        {"garbage", "\xff\xfe=\n= = version\nhtml =\n", 0},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        // Resets the server's records so that the page count below belongs to this row alone; the
        // page is then scripted again.
        mServer.Clear();
        HttpScript page;
        page.body = kPageBody;
        mServer.SetScript(kPage, page);
        Serve(row.reply);
        seed(QString(row.name) + ".txt", row.reply);
        DialogUpdateChecker checker;
        EXPECT_EQ(Start(checker), 0);
        EXPECT_EQ(mServer.RecordCount(kPage), row.pages);
        // The settings are not cleared between rows, so a value stored by any row would also fail
        // the ones after it.
        EXPECT_TRUE(cached("version").isEmpty());
        EXPECT_TRUE(cached("seen").isEmpty());
    }
}

TEST_F(UpdateNoticeTest, ReplyKeysAndFlags)
{
    struct Row
    {
        char const* name;
        QByteArray reply;
        int version;
        int dataVersion;
        bool popup;
        QString menu;
    };
    const Row rows[] = {
        // "version" also matches the end of "data_version", which stands first here.
        {"data-first", "data_version = 400\nversion = 330\nhtml = notice.html\n", 400, 400, true, "Update"},
        {"no-popup", "version = 330\nhtml = notice.html\nshow_popup = 0\n", 330, 0, false, "Update"},
        {"no-menu", "version = 330\nhtml = notice.html\nadd_to_menu = false\n", 330, 0, true, ""},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the previous row's notice would be announced from the cache and Start would
        // count 2.
        QSettings().remove("update");
        Serve(row.reply);
        seed(QString(row.name) + ".txt", row.reply);
        DialogUpdateChecker checker;
        EXPECT_EQ(Start(checker), 1);
        EXPECT_EQ(cached("version").toInt(), row.version);
        // A reply without data_version reads as 0 here.
        EXPECT_EQ(cached("data_version").toInt(), row.dataVersion);
        // No row names button captions, so these are the defaults.
        EXPECT_EQ(cached("button_ok"), "Download");
        EXPECT_EQ(cached("button_cancel"), "Not now");
        EXPECT_EQ(checker.ShouldShowPopup(DialogUpdateCheckerMode::UPDATE), row.popup);
        // With add_to_menu = false the text is empty, while the popup is still allowed: the two
        // flags are independent.
        EXPECT_EQ(checker.GetMenuItemText(DialogUpdateCheckerMode::UPDATE), row.menu);

        // Cancel tells where the notice stays.
        Messages messages;
        ModalDriver driver([](QWidget* modal) {
            QTest::mouseClick(
                modal->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel),
                Qt::LeftButton);
        });
        checker.Exec(DialogUpdateCheckerMode::UPDATE);
        EXPECT_EQ(messages.mList,
                  (QList<QPair<int, QString>>{
                      {MessageKind::INFORMATION,
                       QString("You can update later from the main menu:\nHelp -> %1.").arg(row.menu)}}));
    }
}

// The address in url_ok comes from the server, so only http and https are opened. Another scheme,
// or a bare path without one, is replaced by the product page.
TEST_F(UpdateNoticeTest, OnlyWebLinksReachTheDesktop)
{
    struct Row
    {
        char const* urlOk;
        QUrl opened;
    };
    const QUrl product(get_product_page_url());
    const Row rows[] = {
        {"https://example.com/a?b=1", QUrl("https://example.com/a?b=1")},
        {"http://example.com/", QUrl("http://example.com/")},
        {"file:///etc/passwd", product},
        {"macappstore://store/x", product},
        {"/usr/bin/xterm", product},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.urlOk);
        QSettings().remove("update");
        Serve("version = 330\nhtml = notice.html\nurl_ok = " + QByteArray(row.urlOk) + "\n");
        DialogUpdateChecker checker;
        Start(checker);
        // A new catcher for each row, so exactly one link is expected every time.
        LinkCatcher links;
        checker.OpenUrlUpdate();
        EXPECT_EQ(links.mLinks, QList<QUrl>({row.opened}));
    }
}

TEST_F(UpdateNoticeTest, CentredOnTheMainWindowWhenThereIsOne)
{
    Serve(kNotice);
    DialogUpdateChecker checker;
    Start(checker);
    Messages messages;
    QPoint seenAt;
    // One driver serves both Exec calls; seenAt keeps the position from the second, the one with a
    // parent window.
    ModalDriver driver([&](QWidget* modal) {
        seenAt = modal->pos();
        qobject_cast<QDialog*>(modal)->accept();
    });
    // No main window: shown where the platform puts it.
    checker.Exec(DialogUpdateCheckerMode::UPDATE);

    QWidget window;
    // Odd sizes give an exact centre: (801 - 1) / 2 = 400 and (601 - 1) / 2 = 300, the point from
    // which half the dialog's size is subtracted below.
    window.resize(801, 601);
    message_box_parent(&window);
    checker.Exec(DialogUpdateCheckerMode::UPDATE);
    EXPECT_EQ(seenAt, QPoint(400 - (checker.width() - 1) / 2, 300 - (checker.height() - 1) / 2));
    // The parent is kept outside this test, so it must be cleared before the local window is
    // destroyed.
    message_box_parent(nullptr);
}

} // namespace
