/*
 * Drives the feedback, account and publish dialogs through their widgets against a scripted
 * loopback server, and checks the hash sent with a publish request. A test scripts the server's
 * reply first, then fills the form and clicks. It then waits on the event loop until a message box
 * is collected or the dialog closes. What is checked is the box, the dialog's state, the parts the
 * server recorded and the account left in QSettings. Settings and the server address are
 * process-wide, so tests that depend on the account write it before making a dialog. Publishing
 * also needs a pass of the painting core, run by hand after the click.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QUuid>

#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

#include "common/qt/identity.h"
#include "online_test_support.h"
#include "support/headless_core.h"
#include "support/http_test_server.h"
#include "support/test_env.h"
#include "vantu/brushes/gradient.h"
#include "vantu/image/image.h"
#include "vantu/layers/actions.h"
#include "vantu/online/dialog_feedback.h"
#include "vantu/online/dialog_publish.h"
#include "vantu/online/dialog_publish_preferences.h"
#include "vantu/online/gallery_config.h"
#include "vantu/online/online_cipher.h"
#include "vantu/online/remote_data.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/view/renderer_software.h"

namespace {

using online_test::Messages;
using online_test::ModalDriver;
using vz_test::HttpScript;
using vz_test::HttpTestServer;
using vz_test::wait_until;

// Plain int copies of the message kinds, because the expected message lists below are built from
// QPair<int, QString>.
constexpr int kCritical = MessageKind::CRITICAL;
constexpr int kInformation = MessageKind::INFORMATION;
constexpr int kWarning = MessageKind::WARNING;

// A painting core without a window, set up; passes run by hand.
struct HeadlessCore : vz_test::HeadlessCore
{
    HeadlessCore(int width, int height)
        : vz_test::HeadlessCore(width, height)
    {
        SetUp(width, height);
    }
};

// A new UUID per call keeps one configuration's files apart from another's. The folders are made
// up front because QFile::open creates no missing directories.
QString fresh_data_folder()
{
    const QString dir = vz_test::ScratchDir() + "/data-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir + "/Data");
    return dir;
}

// A configuration over the text, with no refresh.
std::unique_ptr<GalleryConfig> config_with(QString const& text)
{
    // The text is enciphered before it is written as the user copy. The file is closed before the
    // configuration is constructed, so the buffered bytes are on disk by then.
    const QString folder = fresh_data_folder();
    QFile file(GalleryConfig::UserCopyPath(folder));
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromStdString(online_cipher::encipher_gallery_config(text.toStdString())));
    file.close();
    return std::make_unique<GalleryConfig>(folder, QString());
}

// Replaces the whole stored account. A null string leaves its key absent, while an empty but
// non-null one would be written as an empty value. The website is written in either case, so a
// "blank" account still has one, and the expectations below count on that.
void set_account(QString const& author, QString const& email, QString const& password)
{
    QSettings settings;
    // Removing the group drops all keys under it, so a value stored by an earlier row or test
    // cannot fill in for one left out here.
    settings.remove("gallery");
    settings.beginGroup("gallery");
    if (!author.isNull())
        settings.setValue("author", author);
    if (!email.isNull())
        settings.setValue("email", email);
    if (!password.isNull())
        settings.setValue("password", password);
    settings.setValue("website", "https://artist.example");
}

// The order is author, email, website, password; callers index into it, with 1 for the email and 3
// for the password. A key that is absent reads as an empty string.
QStringList stored_account()
{
    QSettings settings;
    settings.beginGroup("gallery");
    return {settings.value("author").toString(), settings.value("email").toString(),
            settings.value("website").toString(), settings.value("password").toString()};
}

// The box name is a parameter because the dialogs spell it differently: "buttonBox" in the
// feedback form, "buttonbox" in the account form. findChild matches case, and a wrong name gives a
// null pointer that is dereferenced here.
QPushButton* ok_button(QDialog& dialog, char const* box)
{
    return dialog.findChild<QDialogButtonBox*>(box)->button(QDialogButtonBox::Ok);
}

// The form services behind one loopback server; every address follows VZ_WEB_SITE.
class OnlineDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server listens before its address is read and exported, and both happen before a
        // test body can make a dialog. A failed ASSERT here keeps the test body from running.
        ASSERT_TRUE(mServer.Listen());
        qputenv("VZ_WEB_SITE", mServer.BaseUrl().toUtf8());
        mpConfig = config_with("picMaxWidth = 1280\npicMaxHeight = 1280\npicCompression = 90\n");
    }
    // The variable belongs to the process, so leaving it set would point later tests at a server
    // that is gone.
    void TearDown() override { qunsetenv("VZ_WEB_SITE"); }

    HttpTestServer mServer;
    std::unique_ptr<GalleryConfig> mpConfig;
};

// One form dialog as the reply table drives it.
struct FormUnderTest
{
    char const* name;
    QByteArray path;
    QString success;   // the box after an empty reply, empty for none
    bool emptyAccepts; // an empty reply accepts the dialog
    QString failure;   // the connection failure text
    // A factory rather than a dialog, since each reply row needs a fresh form with no state left
    // from the row before.
    std::function<std::unique_ptr<QDialog>()> make;
    // Fills in values that pass the form's own checks and submits, so that the outcome depends on
    // the server's reply alone.
    std::function<void(QDialog&)> send;
    std::function<bool(QDialog&)> idle; // the busy state has ended
};

// Runs each of the nine replies through each of the three forms, 27 combinations, to show that
// they treat a reply alike. They differ in their success and failure texts, and in whether an
// empty reply closes the form.
TEST_F(OnlineDialogs, ServerRepliesAcrossTheThreeForms)
{
    HeadlessCore core(64, 48);
    GalleryConfig* config = mpConfig.get();
    const QString product = get_product_name();
    const FormUnderTest forms[] = {
        {"feedback", "/products/videdevodire/app_interface/feedback.php",
         "Thank you, your feedback was succesfully sent.", true,
         QString("Unable to connect to the %1 server.").arg(product),
         [] { return std::unique_ptr<QDialog>(new DialogFeedback); },
         [](QDialog& d) {
             d.findChild<QLineEdit*>("editEmail")->setText("a@b.c");
             d.findChild<QPlainTextEdit*>("editMessage")->setPlainText("Hello");
             QTest::mouseClick(ok_button(d, "buttonBox"), Qt::LeftButton);
         },
         [](QDialog& d) {
             return ok_button(d, "buttonBox")->isEnabled() &&
                    d.findChild<QLabel*>("labelMovieProcessing")->movie() == nullptr;
         }},
        {"account", "/gallery/list.php", "", false,
         QString("Unable to connect to the %1 Gallery.").arg(product),
         [config] { return std::unique_ptr<QDialog>(new DialogPublishPreferences(nullptr, config)); },
         [](QDialog& d) {
             d.findChild<QLineEdit*>("editAuthor")->setText("Ann");
             d.findChild<QLineEdit*>("editEmail")->setText("ann@example.com");
             d.findChild<QLineEdit*>("editPassword")->setText("pw");
             QTest::mouseClick(ok_button(d, "buttonbox"), Qt::LeftButton);
         },
         [](QDialog& d) { return ok_button(d, "buttonbox")->isEnabled(); }},
        {"publish", "/gallery/xx_publish.php", "Your artwork was succesfully published.", true,
         QString("Unable to connect to the %1 Gallery.").arg(product),
         [&core, config] {
             return std::unique_ptr<QDialog>(new DialogPublish(&core.mpCore->Painter(), nullptr, config));
         },
         [&core](QDialog& d) {
             d.findChild<QLineEdit*>("editName")->setText("Name");
             d.findChild<QCheckBox*>("checkboxAccept")->setChecked(true);
             QTest::mouseClick(d.findChild<QPushButton*>("buttonPublish"), Qt::LeftButton);
             // The click alone is not enough here: the core has no loop of its own, so one pass is
             // run by hand to carry the publishing on.
             core.mpCore->MainLoop();
         },
         [](QDialog& d) {
             return d.findChild<QPushButton*>("buttonPublish")->isEnabled() &&
                    d.findChild<QLabel*>("labelMovieProcessing")->movie() == nullptr &&
                    d.findChild<QLabel*>("labelMovieProcessing")->isHidden();
         }},
    };

    struct Row
    {
        char const* reply;
        int status; // 0: a silent server (time-out)
        int kind;
        QString text; // "@success" / "@failure" stand for the form's own texts
        bool accepted;
    };
    // Leading asterisks choose the kind of box: two critical, three warning, four information. At
    // most four are taken, so "*****x" shows "*x", and a single one is ordinary text, so "* x"
    // stays whole. A reply of white space shows an empty box but is not an empty reply, so it does
    // not accept the dialog. With status 500 the body is ignored in favour of the form's failure
    // text.
    const Row rows[] = {
        {"** x", 200, kCritical, "x", false},
        {"*** x", 200, kWarning, "x", false},
        {"**** x", 200, kInformation, "x", false},
        {"*****x", 200, kInformation, "*x", false},
        {"* x", 200, kInformation, "* x", false},
        {"  \n ", 200, kInformation, "", false},
        {"", 200, kInformation, "@success", true},
        {"oops", 500, kCritical, "@failure", false},
        {"", 0, kCritical, "@failure\n\nConnection timed out.", false},
    };

    for (FormUnderTest const& form : forms) {
        for (Row const& row : rows) {
            SCOPED_TRACE(std::string(form.name) + " / " + row.reply + " / " + std::to_string(row.status));
            // A complete account is needed before the publish form is made, because without one it
            // asks for the account instead of sending.
            set_account("Ann", "ann@example.com", "pw");
            HttpScript script;
            script.status = row.status;
            script.body = row.reply;
            if (row.status == 0)
                script.mode = HttpScript::Mode::Stall;
            mServer.SetScript(form.path, script);
            // One collector per row, so the count of exactly one box below covers this row only.
            Messages messages;
            std::unique_ptr<QDialog> dialog = form.make();
            // The client is looked up as a child object first and otherwise taken from the
            // concrete dialog's accessor. It is needed before the form is sent, so that the
            // time-out applies to this request.
            RemoteData* client = dialog->findChild<RemoteData*>();
            if (client == nullptr) {
                if (auto* f = dynamic_cast<DialogFeedback*>(dialog.get()))
                    client = &f->GetRemoteData();
                else if (auto* p = dynamic_cast<DialogPublish*>(dialog.get()))
                    client = &p->GetRemoteData();
                else if (auto* a = dynamic_cast<DialogPublishPreferences*>(dialog.get()))
                    client = &a->GetRemoteData();
            }
            // Only the silent row waits for the time-out; the others get ample time under load.
            client->SetDefaultTimeout(row.status == 0 ? 200 : 20000);
            dialog->show();
            form.send(*dialog);
            // Either a box or a closed dialog ends the wait. The events drained afterwards let the
            // other one, or a surplus second box, arrive before the checks.
            ASSERT_TRUE(wait_until([&] { return !messages.mList.isEmpty() || !dialog->isVisible(); }));
            vz_test::drain_events(50);

            QString expected = row.text;
            // For the silent row the feedback form thus expects its connection failure text, a
            // blank line and "Connection timed out.".
            expected.replace("@success", form.success).replace("@failure", form.failure);
            // Both sides must agree: the empty reply is marked accepted in its row, yet the
            // account form has emptyAccepts false and so must stay open.
            bool const accepted = row.accepted && form.emptyAccepts;
            if (QString(row.reply).isEmpty() && row.status == 200 && form.success.isEmpty())
                expected = ""; // the account form shows an empty reply as an empty box
            // Fatal on purpose, since the next lines index the first entry.
            ASSERT_EQ(messages.mList.size(), 1);
            EXPECT_EQ(messages.mList[0].first, row.kind);
            EXPECT_EQ(messages.mList[0].second, expected);
            EXPECT_EQ(dialog->result() == QDialog::Accepted, accepted);
            EXPECT_EQ(dialog->isVisible(), !accepted);
            EXPECT_TRUE(form.idle(*dialog));
            if (std::string(form.name) == "account") {
                EXPECT_EQ(stored_account()[1], "ann@example.com"); // unchanged: nothing stored
            }
        }
    }
}

// Storing depends on an exact reply. "true" stores silently and "msgNewUser" stores with a box,
// while "true\n" is no match: it is shown as an ordinary message, trimmed to "true", and nothing
// is kept.
TEST_F(OnlineDialogs, AccountIsStoredOnlyWhenConfirmed)
{
    struct Row
    {
        char const* reply;
        bool stored;
        QList<QPair<int, QString>> messages;
    };
    const Row rows[] = {
        {"true", true, {}},
        {"msgNewUser", true, {{kInformation, "Your account has been succesfully created."}}},
        {"true\n", false, {{kInformation, "true"}}},
        {"", false, {{kInformation, ""}}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.reply);
        // Starts each row without author, email and password, so that any found afterwards were
        // stored by this dialog.
        set_account(QString(), QString(), QString());
        HttpScript script;
        script.body = row.reply;
        mServer.SetScript("/gallery/list.php", script);
        Messages messages;
        DialogPublishPreferences dialog(nullptr, mpConfig.get());
        dialog.show();
        // The padding is typed on purpose: " Ann " must be stored as "Ann", and the email and
        // password are trimmed likewise, both in the settings and in the request.
        QTest::keyClicks(dialog.findChild<QLineEdit*>("editAuthor"), " Ann ");
        QTest::keyClicks(dialog.findChild<QLineEdit*>("editEmail"), "  ann@example.com ");
        QTest::keyClicks(dialog.findChild<QLineEdit*>("editPassword"), " s3cret ");
        // Typing an empty string changes nothing, so the field keeps the website that the dialog
        // took from the settings, and that value is expected to be stored again.
        QTest::keyClicks(dialog.findChild<QLineEdit*>("editWebsite"), "");
        QTest::mouseClick(ok_button(dialog, "buttonbox"), Qt::LeftButton);
        // Waits for the request first and for the dialog's reaction second, so a failure tells
        // whether sending or reply handling went wrong.
        ASSERT_TRUE(wait_until([&] { return mServer.RecordCount("/gallery/list.php") > 0; }));
        ASSERT_TRUE(wait_until([&] { return !messages.mList.isEmpty() || !dialog.isVisible(); }));
        vz_test::drain_events(50);
        EXPECT_EQ(messages.mList, row.messages);
        EXPECT_EQ(dialog.isVisible(), !row.stored);
        const QStringList expected =
            row.stored ? QStringList({"Ann", "ann@example.com", "https://artist.example", "s3cret"})
                       : QStringList({"", "", "https://artist.example", ""});
        EXPECT_EQ(stored_account(), expected);
        // On the wire: five parts in order, trimmed values, no author or website.
        vz_test::HttpRecord const& record = mServer.Records().last();
        // The part count is checked fatally before the loop indexes five parts.
        ASSERT_EQ(record.parts.size(), 5);
        QList<QByteArray> const names = {"email", "heslo", "vpversion", "store", "platform"};
        QList<QByteArray> const values = {"ann@example.com", "s3cret", "320", "", "mac"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(record.parts[i].name, names[i]);
            EXPECT_EQ(record.parts[i].body, values[i]);
            EXPECT_EQ(record.parts[i].contentType, "text/plain; charset=UTF-8");
        }
        // Drops this row's record; otherwise the next row's wait for a count above zero would end
        // at once on the old request.
        mServer.Clear();
    }
}

// The first field that fails is the only one reported, and it gets the focus. With all three empty
// only the author is asked for, and a field of blanks counts as empty.
TEST_F(OnlineDialogs, RequiredFieldsAreCheckedInOrder)
{
    struct Row
    {
        char const* author;
        char const* email;
        char const* password;
        QString message;
        char const* focus;
    };
    const Row rows[] = {
        {"", "", "", "Please enter Author's name.", "editAuthor"},
        {"   ", "a@b.c", "pw", "Please enter Author's name.", "editAuthor"},
        {"Ann", "", "", "Please enter your Email (Your ID).", "editEmail"},
        {"Ann", " ", "pw", "Please enter your Email (Your ID).", "editEmail"},
        {"Ann", "a@b.c", "  ", "Please enter your Password.", "editPassword"},
    };
    set_account(QString(), QString(), QString());
    for (Row const& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        Messages messages;
        DialogPublishPreferences dialog(nullptr, mpConfig.get());
        dialog.show();
        // QApplication::focusWidget() gives a widget only while the application has an active
        // window, so the dialog is activated explicitly for the focus check below.
        QApplication::setActiveWindow(&dialog);
        dialog.findChild<QLineEdit*>("editAuthor")->setText(row.author);
        dialog.findChild<QLineEdit*>("editEmail")->setText(row.email);
        dialog.findChild<QLineEdit*>("editPassword")->setText(row.password);
        QTest::mouseClick(ok_button(dialog, "buttonbox"), Qt::LeftButton);
        EXPECT_EQ(messages.mList, (QList<QPair<int, QString>>{{kInformation, row.message}}));
        EXPECT_EQ(QApplication::focusWidget(), dialog.findChild<QLineEdit*>(row.focus));
    }
    // Events are drained before the check, so that a request sent by mistake would have time to
    // reach the server and be recorded.
    vz_test::drain_events(50);
    EXPECT_TRUE(mServer.Records().isEmpty());
}

// The address passes if a dot follows the "@": "dot.before@at" fails because its dot comes first,
// while the bare "@." is enough. A message of white space is refused, but one that passes is sent
// exactly as typed, whereas the address is trimmed.
TEST_F(OnlineDialogs, FeedbackChecksAndSendsItsForm)
{
    mServer.SetScript("/products/videdevodire/app_interface/feedback.php", HttpScript());
    struct Row
    {
        char const* email;
        char const* message;
        QString box; // empty: sent
    };
    const Row rows[] = {
        {"no-at-sign.com", "hi", "Please fill out your email address."},
        {"dot.before@at", "hi", "Please fill out your email address."},
        {"a@b.c", " \n\t ", "Please fill out your message."},
        {"@.", "x", ""},
        {"  ann@example.com  ", "\n\nLine two  ", ""},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.email);
        mServer.Clear();
        mServer.SetScript("/products/videdevodire/app_interface/feedback.php", HttpScript());
        Messages messages;
        DialogFeedback dialog;
        dialog.show();
        dialog.findChild<QLineEdit*>("editEmail")->setText(row.email);
        dialog.findChild<QPlainTextEdit*>("editMessage")->setPlainText(row.message);
        // The chosen type button decides the "type" part, expected as "bug" below.
        QTest::mouseClick(dialog.findChild<QPushButton*>("buttonTypeBug"), Qt::LeftButton);
        QTest::mouseClick(ok_button(dialog, "buttonBox"), Qt::LeftButton);
        // The address is remembered even when it fails the check.
        EXPECT_EQ(QSettings().value("email").toString(), QString(row.email).trimmed());
        // A refused form shows its box during the click, so no wait is needed. Nothing was sent
        // either, so the row ends before the request checks.
        if (!row.box.isEmpty()) {
            EXPECT_EQ(messages.mList, (QList<QPair<int, QString>>{{kInformation, row.box}}));
            EXPECT_TRUE(ok_button(dialog, "buttonBox")->isEnabled());
            continue;
        }
        // Checked straight after the click, before the event loop runs again and the reply can end
        // the busy state.
        EXPECT_FALSE(ok_button(dialog, "buttonBox")->isEnabled()); // busy
        ASSERT_TRUE(wait_until([&] { return !dialog.isVisible(); }));
        vz_test::HttpRecord const& record = mServer.Records().last();
        ASSERT_EQ(record.parts.size(), 3);
        EXPECT_EQ(record.parts[0].name, "type");
        EXPECT_EQ(record.parts[0].body, "bug");
        EXPECT_EQ(record.parts[1].name, "email");
        EXPECT_EQ(record.parts[1].body, QString(row.email).trimmed().toUtf8());
        EXPECT_EQ(record.parts[2].name, "message");
        EXPECT_EQ(record.parts[2].body, QByteArray(row.message));
    }
    // The stored address fills the next form.
    DialogFeedback next;
    // The last row typed this address with blanks around it; the new form shows the trimmed value
    // that was remembered.
    EXPECT_EQ(next.findChild<QLineEdit*>("editEmail")->text(), "ann@example.com");
}

// The hashed text is the literal, the first half of the name, the tag and the second half. With an
// odd length the extra character goes to the first half.
TEST_F(OnlineDialogs, PublishHashJoinsLiteralNameHalvesAndTag)
{
    const QString literal = QString::fromStdString(online_cipher::publish_request_literal());
    const QString tag = QString::fromStdString(online_cipher::publish_version_tag());
    struct Row
    {
        QString name;
        QString joined;
    };
    // "abc" splits into "ab" and "c", and "a" leaves the second half empty. The last name shows
    // that the split counts characters, not UTF-8 bytes: five characters give three and two. Its
    // literals are broken after the escape because a hex escape in C++ would swallow the following
    // "d" and "e" as further digits.
    const Row rows[] = {
        {"abc", literal + "ab" + tag + "c"},
        {"a", literal + "a" + tag},
        {"", literal + tag},
        {QString::fromUtf8("\xc5\x99\xc3\xa1"
                           "dek"),
         literal +
             QString::fromUtf8("\xc5\x99\xc3\xa1"
                               "d") +
             tag + "ek"},
    };
    for (Row const& row : rows) {
        const QString hash = DialogPublish::PublishHash(row.name);
        EXPECT_EQ(hash,
                  QString::fromLatin1(
                      QCryptographicHash::hash(row.joined.toUtf8(), QCryptographicHash::Sha512).toHex()))
            << row.name.toStdString();
        // SHA-512 yields 64 bytes, written as two hex digits each.
        EXPECT_EQ(hash.size(), 128);
    }
}

// The picture sent is scaled down with its proportions kept and is never enlarged in these rows,
// while the painting's undo history has to come through unchanged.
TEST_F(OnlineDialogs, PublishScalesIntoTheLimitsAndKeepsTheHistory)
{
    mServer.SetScript("/gallery/xx_publish.php", HttpScript());
    set_account("Ann", "ann@example.com", "pw");
    struct Row
    {
        int width;
        int height;
        QString config;
        int sentWidth;
        int sentHeight;
    };
    // 2560 × 1440 against a limit of 1280 is halved to 1280 × 720. A limit that is missing, zero
    // or negative gives the same result, so it falls back to 1280. With a width limit of 500, 1000
    // × 400 becomes 500 × 200, and 300 × 200 already fits and stays as it is.
    const Row rows[] = {
        {2560, 1440, "", 1280, 720},
        {2560, 1440, "picMaxWidth = 0", 1280, 720},
        {2560, 1440, "picMaxWidth = -5\npicMaxHeight = -5", 1280, 720},
        {1280, 1280, "", 1280, 1280},
        {300, 200, "", 300, 200},
        {1000, 400, "picMaxWidth = 500", 500, 200},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " " + row.config.toStdString());
        mServer.Clear();
        mServer.SetScript("/gallery/xx_publish.php", HttpScript());
        HeadlessCore core(row.width, row.height);
        // Three fills, each bracketed as its own undoable action, give the history something to
        // lose.
        for (int step = 0; step < 3; ++step) {
            core.mpCore->Painter().ActionBitmapBegin();
            core.mpCore->Painter().GetCurrentLayerImage()->FillRectangle(step * 10, 0, 10, 10,
                                                                         Image::Pixel{200, 10, 10, 255});
            core.mpCore->Painter().ActionBitmapEnd();
        }
        int const steps = core.mpCore->Painter().GetActions()->GetCount();
        // Guards the comparison after publishing, which would prove little if the history were
        // empty.
        ASSERT_GE(steps, 2);
        std::unique_ptr<GalleryConfig> config = config_with(row.config);
        Messages messages;
        DialogPublish dialog(&core.mpCore->Painter(), nullptr, config.get());
        dialog.show();
        // Three blanks count as a name here and are not trimmed: they reappear in the file name "
        // .jpg" and in the hashed text.
        QTest::keyClicks(dialog.findChild<QLineEdit*>("editName"), "   ");
        QTest::mouseClick(dialog.findChild<QCheckBox*>("checkboxAccept"), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QPushButton*>("buttonPublish"), Qt::LeftButton);
        core.mpCore->MainLoop();
        ASSERT_TRUE(wait_until([&] { return !dialog.isVisible(); }));
        EXPECT_EQ(core.mpCore->Painter().GetActions()->GetCount(), steps);
        ASSERT_EQ(mServer.Records().size(), 1);
        vz_test::HttpRecord const& record = mServer.Records()[0];
        ASSERT_EQ(record.parts.size(), 12);
        QList<QByteArray> const names = {"app",      "fileName",  "width",       "height",
                                         "userName", "web",       "description", "keyWords",
                                         "hash",     "vpversion", "store",       "image"};
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(record.parts[i].name, names[i]);
        EXPECT_EQ(record.Part("app"), "vantu");
        EXPECT_EQ(record.Part("fileName"), "   .jpg");
        EXPECT_EQ(record.Part("width"), QByteArray::number(row.sentWidth));
        EXPECT_EQ(record.Part("height"), QByteArray::number(row.sentHeight));
        EXPECT_EQ(record.Part("userName"), "Ann");
        EXPECT_EQ(record.Part("web"), "https://artist.example");
        EXPECT_EQ(record.Part("hash"), DialogPublish::PublishHash("   ").toLatin1());
        EXPECT_EQ(record.parts[11].disposition, "form-data; name=\"image\"; filename=\"image.jpg\"");
        EXPECT_EQ(record.parts[11].contentType, "image/jpeg");
        // QBuffer wants a non-const array, hence the cast; the reader opens the buffer for reading
        // only, so the record is not altered.
        QBuffer buffer(const_cast<QByteArray*>(&record.parts[11].body));
        QImageReader reader(&buffer, "JPG");
        const QImage sent = reader.read();
        // Decodes the JPEG itself, so the real picture has to match the limits and not just the
        // width and height parts that describe it.
        EXPECT_EQ(sent.size(), QSize(row.sentWidth, row.sentHeight));
        EXPECT_EQ(messages.mList,
                  (QList<QPair<int, QString>>{{kInformation, "Your artwork was succesfully published."}}));
    }
}

TEST_F(OnlineDialogs, PublishAsksForTheAccountFirst)
{
    mServer.SetScript("/gallery/xx_publish.php", HttpScript());
    // The null password leaves that key out, which makes the account incomplete.
    set_account("Ann", "ann@example.com", QString());
    HeadlessCore core(64, 48);
    Messages messages;
    DialogPublish dialog(&core.mpCore->Painter(), nullptr, mpConfig.get());
    QStringList seen;
    // Answers the modal dialogs while exec() blocks. The account form is tested first because it
    // is a QDialog as well; any other dialog would be noted by class name and rejected, so the
    // test cannot hang on it.
    ModalDriver driver([&](QWidget* modal) {
        seen.append(modal->metaObject()->className());
        if (auto* account = qobject_cast<DialogPublishPreferences*>(modal))
            QTest::mouseClick(
                account->findChild<QDialogButtonBox*>("buttonbox")->button(QDialogButtonBox::Cancel),
                Qt::LeftButton);
        else if (auto* d = qobject_cast<QDialog*>(modal))
            d->reject();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    // A single entry shows that cancelling the account form was enough to end the publish dialog
    // with a rejection.
    EXPECT_EQ(seen, QStringList({"DialogPublishPreferences"}));
    // Publishing with the account still incomplete asks again and sends nothing.
    dialog.show();
    dialog.findChild<QLineEdit*>("editName")->setText("Name");
    dialog.findChild<QCheckBox*>("checkboxAccept")->setChecked(true);
    QTest::mouseClick(dialog.findChild<QPushButton*>("buttonPublish"), Qt::LeftButton);
    core.mpCore->MainLoop();
    vz_test::drain_events(100);
    // The list was not cleared, so two means that exactly one more modal dialog appeared on the
    // second attempt.
    EXPECT_EQ(seen.size(), 2);
    EXPECT_TRUE(mServer.Records().isEmpty());
    EXPECT_TRUE(messages.mList.isEmpty());
}

// Global because qInstallMessageHandler takes a plain function pointer, so the lambda passed to it
// cannot capture a local list.
QStringList gLogged;

// Types a distinctive password and runs a confirmed account request and a refused publish request
// while output is caught in two ways: descriptors 1 and 2 go to a temporary file, and Qt's
// messages go to a list. Neither may contain the password.
TEST_F(OnlineDialogs, PasswordNeverReachesTheLogs)
{
    const QString secret = QStringLiteral("Zq9-heslo-Secret-771");
    HttpScript confirmed;
    confirmed.body = "true";
    mServer.SetScript("/gallery/list.php", confirmed);
    HttpScript refused;
    refused.status = 500;
    refused.body = "** no";
    mServer.SetScript("/gallery/xx_publish.php", refused);
    set_account(QString(), QString(), QString());
    HeadlessCore core(64, 48);

    // Empties the stdio buffers before the switch, so that earlier output goes to its usual place
    // and not into the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    // Keeps copies of the original descriptors; without them the test could not give the process
    // its output back.
    int const savedOut = dup(1);
    int const savedErr = dup(2);
    dup2(capture.handle(), 1);
    dup2(capture.handle(), 2);
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, QMessageLogContext const&, QString const& text) { gLogged.append(text); });
    {
        // The inner scope destroys both dialogs while the capture is still active, so output from
        // their destructors is caught too.
        Messages messages;
        DialogPublishPreferences account(nullptr, mpConfig.get());
        account.show();
        account.findChild<QLineEdit*>("editAuthor")->setText("Ann");
        account.findChild<QLineEdit*>("editEmail")->setText("ann@example.com");
        QTest::keyClicks(account.findChild<QLineEdit*>("editPassword"), secret);
        QTest::mouseClick(ok_button(account, "buttonbox"), Qt::LeftButton);
        // EXPECT rather than ASSERT: a fatal failure would return at once and leave the process
        // with its output redirected and the message handler installed.
        EXPECT_TRUE(wait_until([&] { return !account.isVisible(); }));

        DialogPublish publish(&core.mpCore->Painter(), nullptr, mpConfig.get());
        publish.show();
        publish.findChild<QLineEdit*>("editName")->setText("Name");
        publish.findChild<QCheckBox*>("checkboxAccept")->setChecked(true);
        QTest::mouseClick(publish.findChild<QPushButton*>("buttonPublish"), Qt::LeftButton);
        core.mpCore->MainLoop();
        EXPECT_TRUE(wait_until([&] { return !messages.mList.isEmpty(); }));
    }
    qInstallMessageHandler(previous);
    // Flushed while the descriptors still point to the file; text left in the buffers would
    // otherwise go to the restored output and escape the check.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);

    // The writes through the duplicated descriptors moved the file offset they share, so reading
    // has to start with a rewind.
    capture.seek(0);
    const QByteArray printed = capture.readAll();
    EXPECT_FALSE(printed.contains(secret.toUtf8()));
    EXPECT_FALSE(gLogged.join("\n").contains(secret));
    // It went where it belongs: the account request and the settings store.
    EXPECT_EQ(mServer.Records()[0].Part("heslo"), secret.toUtf8());
    EXPECT_EQ(stored_account()[3], secret);
}

} // namespace
