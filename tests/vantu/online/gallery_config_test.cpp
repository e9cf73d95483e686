/*
 * Checks the cipher of the gallery configuration and the GalleryConfig class that deciphers it,
 * reads picture limits from it and refreshes it over HTTP. Most configuration cases put enciphered
 * bytes at UserCopyPath in a fresh folder, construct a GalleryConfig on that folder and compare
 * its getters. The copy must be written before construction, since the getters are read straight
 * afterwards. The refresh cases pass an address on a local HttpTestServer and wait for the request
 * to end. Many cases also save their input through seed(), so a test run writes into the fuzz
 * corpus folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUuid>

#include <string>

#include "support/http_test_server.h"
#include "support/test_env.h"
#include "vantu/online/gallery_config.h"
#include "vantu/online/online_cipher.h"
#include "vantu/online/remote_data.h"

namespace {

using vz_test::HttpScript;
using vz_test::HttpTestServer;

std::string unhex(std::string const& hex)
{
    return QByteArray::fromHex(QByteArray::fromStdString(hex)).toStdString();
}

std::string tohex(std::string const& bytes)
{
    return QByteArray::fromStdString(bytes).toHex().toStdString();
}

// A fresh data folder with its "Data" subfolder, as start-up leaves it.
QString fresh_data_folder()
{
    // A new UUID for each call keeps a user copy written by one case out of the next.
    const QString dir = vz_test::ScratchDir() + "/data-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir + "/Data");
    return dir;
}

QByteArray stored(QString const& text)
{
    return QByteArray::fromStdString(online_cipher::encipher_gallery_config(text.toLatin1().toStdString()));
}

void write_file(QString const& path, QByteArray const& bytes)
{
    QFile f(path);
    // A failed ASSERT leaves only this helper: the calling test is marked as failed but runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray read_file(QString const& path)
{
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one, so callers must tell the two
    // apart themselves.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes a seed of the configuration reader's fuzz target.
void seed(QString const& name, QByteArray const& bytes)
{
    const QString dir = QStringLiteral(VZ_FUZZ_CORPUS_DIR) + "/fuzz_gallery_config";
    QDir().mkpath(dir);
    write_file(dir + "/" + name, bytes);
}

TEST(OnlineCipherTest, AesCfb128KnownAnswers)
{
    const std::string key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string iv = unhex("000102030405060708090a0b0c0d0e0f");
    // These 32 bytes are two AES blocks, so the second one also checks that the first cipher block
    // is fed back.
    const std::string plain = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const std::string out = online_cipher::aes_cfb128(plain, key, iv, true);
    EXPECT_EQ(tohex(out), "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b");
    EXPECT_EQ(online_cipher::aes_cfb128(out, key, iv, false), plain);
    // No padding: 20 bytes in, 20 out; each call starts from the IV again.
    const std::string twenty = plain.substr(0, 20);
    // Twenty bytes are one block of 16 and 4 bytes of the next. They match the start of the longer
    // result only if no state is left from the calls before.
    const std::string short_out = online_cipher::aes_cfb128(twenty, key, iv, true);
    EXPECT_EQ(short_out.size(), 20u);
    EXPECT_EQ(short_out, out.substr(0, 20));
    EXPECT_EQ(online_cipher::aes_cfb128("", key, iv, true), "");
    EXPECT_THROW(online_cipher::aes_cfb128(plain, key.substr(0, 15), iv, true), std::invalid_argument);
}

TEST(OnlineCipherTest, SecretsHaveTheirSizes)
{
    EXPECT_EQ(online_cipher::gallery_key().size(), 16u);
    EXPECT_EQ(online_cipher::gallery_iv().size(), 16u);
    EXPECT_NE(online_cipher::gallery_key(), online_cipher::gallery_iv());
    EXPECT_EQ(online_cipher::publish_request_literal().size(), 10u);
    EXPECT_EQ(online_cipher::publish_version_tag().size(), 8u);
}

TEST(GalleryConfigTest, CompiledInDefaultDeciphersToTheCheckedInText)
{
    const QString folder = fresh_data_folder();
    GalleryConfig config(folder, "");
    const QByteArray text =
        read_file(QStringLiteral(VZ_SOURCE_DIR) + "/resources/configs/gallery_defaults.txt");
    // Without this check a missing text file and an empty configuration text would compare as
    // equal.
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(config.GetText(), QString::fromLatin1(text));
    EXPECT_EQ(config.GetPicMaxWidth(), 1280);
    EXPECT_EQ(config.GetPicMaxHeight(), 1280);
    EXPECT_EQ(config.GetPicCompression(), 99);
    seed("default.dat", read_file(GalleryConfig::ResourcePath()));
}

TEST(GalleryConfigTest, KeysReadFromTheUserCopy)
{
    struct Case
    {
        char const* text;
        int width;
        int height;
        int compression;
    };
    // A key that is missing or not a number falls back to 1280, 1280 or 99. Fractions are cut, not
    // rounded (800.9 gives 800), -5 and 0 pass through unclamped, and the first of two equal keys
    // wins (640, not 320).
    const Case cases[] = {
        {"picMaxWidth=800", 800, 1280, 99},
        {"picMaxWidth = 800\npicCompression = 70", 800, 1280, 70},
        {"picMaxWidth = 800.9", 800, 1280, 99},
        {"picMaxWidth = -5\npicMaxHeight = 0", -5, 0, 99},
        {"picMaxHeight = 640\npicMaxHeight = 320", 1280, 640, 99},
        {"other = 3", 1280, 1280, 99},
        {"picMaxWidth = x", 1280, 1280, 99},
        {"", 1280, 1280, 99},
    };
    int n = 0;
    for (Case const& c : cases) {
        const QString folder = fresh_data_folder();
        write_file(GalleryConfig::UserCopyPath(folder), stored(c.text));
        GalleryConfig config(folder, "");
        EXPECT_EQ(config.GetPicMaxWidth(), c.width) << c.text;
        EXPECT_EQ(config.GetPicMaxHeight(), c.height) << c.text;
        EXPECT_EQ(config.GetPicCompression(), c.compression) << c.text;
        seed(QStringLiteral("keys-%1.dat").arg(n++), stored(c.text));
    }
}

TEST(GalleryConfigTest, OversizedOrUnreadableUserCopyGivesDefaults)
{
    const QString folder = fresh_data_folder();
    // The first line takes 17 characters, so the text is 17 over kMaxConfigBytes. It holds a valid
    // width on purpose: a reader that merely cut the file at the limit would return 10 instead of
    // 1280.
    const QByteArray big =
        stored("picMaxWidth = 10\n" + QString(int(GalleryConfig::kMaxConfigBytes), QChar('x')));
    write_file(GalleryConfig::UserCopyPath(folder), big);
    GalleryConfig config(folder, "");
    // A rejected copy leaves the text empty; it does not bring back the compiled-in text. The 1280
    // below is the getter's own fallback.
    EXPECT_TRUE(config.GetText().isEmpty());
    EXPECT_EQ(config.GetPicMaxWidth(), 1280);

    // A folder in the user copy's place cannot be read as a file.
    const QString other = fresh_data_folder();
    QDir().mkpath(GalleryConfig::UserCopyPath(other));
    GalleryConfig unreadable(other, "");
    EXPECT_EQ(unreadable.GetPicMaxHeight(), 1280);
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end. It is 3 raw bytes and 16 characters.
    seed("garbage.dat", QByteArray("\x00\xff\x10 picMaxWidth = 9", 19));
}

TEST(GalleryConfigTest, RefreshIsKeptForTheNextStart)
{
    HttpTestServer server;
    ASSERT_TRUE(server.Listen());
    const QByteArray body = stored("picMaxWidth = 640\npicMaxHeight = 480\npicCompression = 80\n");
    HttpScript script;
    script.body = body;
    server.SetScript("/cfg.dat", script);
    const QString folder = fresh_data_folder();
    // The obsolete copy goes at every construction.
    write_file(folder + "/DORavididUrevivu.config", "old");
    {
        GalleryConfig config(folder, server.BaseUrl() + "/cfg.dat");
        EXPECT_FALSE(QFile::exists(folder + "/DORavididUrevivu.config"));
        // The served width is 640, but the reply has not been handled yet, so the default still
        // holds.
        EXPECT_EQ(config.GetPicMaxWidth(), 1280);
        // Only the width is waited for; the other two values must have changed together with it.
        ASSERT_TRUE(vz_test::wait_until([&] { return config.GetPicMaxWidth() == 640; }));
        EXPECT_EQ(config.GetPicMaxHeight(), 480);
        EXPECT_EQ(config.GetPicCompression(), 80);
    }
    // The copy on disk is the reply byte for byte, still enciphered. The next object gets no
    // address, so its 640 can only come from this file.
    EXPECT_EQ(read_file(GalleryConfig::UserCopyPath(folder)), body);
    GalleryConfig next(folder, "");
    EXPECT_EQ(next.GetPicMaxWidth(), 640);
    seed("refresh.dat", body);
}

TEST(GalleryConfigTest, EmptyRefreshTruncatesAndFailuresChangeNothing)
{
    HttpTestServer server;
    ASSERT_TRUE(server.Listen());
    HttpScript empty;
    server.SetScript("/empty", empty);
    HttpScript failure;
    failure.status = 500;
    // The body is valid, so using it despite status 500 would show as width 1. The oversized reply
    // would show as 2, and the untouched copy as 900.
    failure.body = stored("picMaxWidth = 1");
    server.SetScript("/fail", failure);
    HttpScript silent;
    silent.mode = HttpScript::Mode::Stall;
    server.SetScript("/silent", silent);
    HttpScript huge;
    huge.body = stored("picMaxWidth = 2\n" + QString(int(GalleryConfig::kMaxConfigBytes), QChar('y')));
    server.SetScript("/huge", huge);

    const QByteArray original = stored("picMaxWidth = 900");
    for (char const* path : {"/fail", "/silent", "/huge"}) {
        const QString folder = fresh_data_folder();
        write_file(GalleryConfig::UserCopyPath(folder), original);
        // The silent server never answers, so its request gets a short timeout to end the wait
        // soon. Wrapping path in QByteArray compares the characters, not the pointers.
        GalleryConfig config(folder, server.BaseUrl() + path, QByteArray(path) == "/silent" ? 200 : 20000);
        // The values must stay as they are, so the end of the request is the only thing to wait
        // for. Checking earlier would pass before the reply had any chance to do harm.
        ASSERT_TRUE(vz_test::wait_until([&] { return config.GetRemoteData().GetPendingCount() == 0; }))
            << path;
        vz_test::drain_events(50);
        EXPECT_EQ(config.GetPicMaxWidth(), 900) << path;
        EXPECT_EQ(read_file(GalleryConfig::UserCopyPath(folder)), original) << path;
    }

    const QString folder = fresh_data_folder();
    write_file(GalleryConfig::UserCopyPath(folder), original);
    GalleryConfig config(folder, server.BaseUrl() + "/empty", 20000);
    ASSERT_TRUE(vz_test::wait_until([&] { return config.GetRemoteData().GetPendingCount() == 0; }));
    // An empty reply that succeeds counts as a new configuration: it replaces the 900, and the
    // getters fall back to their defaults.
    EXPECT_TRUE(config.GetText().isEmpty());
    EXPECT_EQ(config.GetPicMaxWidth(), 1280);
    EXPECT_EQ(config.GetPicCompression(), 99);
    // Existence is checked on its own because QFile::size() also gives 0 for a missing file.
    EXPECT_TRUE(QFile::exists(GalleryConfig::UserCopyPath(folder)));
    EXPECT_EQ(QFile(GalleryConfig::UserCopyPath(folder)).size(), 0);
    seed("empty.dat", QByteArray());
}

} // namespace
