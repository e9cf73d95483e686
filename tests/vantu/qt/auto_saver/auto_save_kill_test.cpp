// The auto-save copy across real crashes: a child process runs the main window, and is killed
// with SIGKILL at chosen moments (after a PSD open, during the copy, during the recovery).
// What the next start finds must be a whole copy, offered again until it is answered.
#include "files_test_support.h"

#include "support/scripted_child.h"
#include "support/test_env.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/document_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <vector>

using vz_stroke::CoreStrokeFixture;

namespace {

using Layers = std::vector<QByteArray>;

// One run of the child, with the home and XDG folders of the test (shared by its runs).
class Child : public vz_test::ScriptedChild
{
public:
    Child(QString const& home, QStringList const& steps)
        : ScriptedChild(QStringLiteral(VZ_AUTO_SAVE_CHILD), home, steps)
    {}
};

// The layers a dump step wrote, bottom to top, as the artwork file stores them: a stroke can
// leave a colour channel above its pixel's alpha, which the file's straight colours hold as
// full intensity, that is, as the alpha.
Layers DumpedLayers(QString const& folder)
{
    Layers out;
    for (int i = 0;; ++i) {
        QImage const image(QStringLiteral("%1/layer_%2.png").arg(folder).arg(i));
        if (image.isNull())
            return out;
        QImage const bytes = image.convertToFormat(QImage::Format_RGBA8888);
        QByteArray layer(reinterpret_cast<char const*>(bytes.constBits()), bytes.sizeInBytes());
        for (int p = 0; p + 3 < layer.size(); p += 4)
            for (int c = 0; c < 3; ++c)
                layer[p + c] = static_cast<char>(std::min(static_cast<unsigned char>(layer[p + c]),
                                                          static_cast<unsigned char>(layer[p + 3])));
        out.push_back(std::move(layer));
    }
}

// The copy's layers as the recovery reads them; empty when it cannot be read.
Layers CopyLayers(QString const& path)
{
    CoreStrokeFixture reader(20, 20, 0);
    ArtworkFile file(&reader.GetCore().Painter());
    QString error;
    if (!vz_files_test::OpenArtwork(reader, file, path, &error))
        return {};
    Layers out;
    LayerManager& layers = reader.GetLayerManager();
    for (int i = 0; i < layers.GetLayerCount(); ++i) {
        auto const* layer = dynamic_cast<LayerBitmap const*>(layers.GetLayerAt(i));
        if (!layer)
            continue;
        Image const& image = *layer->GetImage();
        out.emplace_back(reinterpret_cast<char const*>(image.GetPixels()),
                         image.GetWidth() * image.GetHeight() * 4);
    }
    return out;
}

QByteArray ReadAll(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class AutoSaveKill : public ::testing::Test
{
protected:
    QString Home() const { return mHome.path(); }
    QString Folder(QString const& name) const { return mHome.path() + "/" + name; }

    QTemporaryDir mHome{vz_test::ScratchDir() + "/autosave-kill-XXXXXX"};
};

} // namespace

// The child paints A, opens a PSD (which copies A first), paints B and is killed. The next
// start asks, and Yes brings back A, untitled and unsaved; quitting then asks to save, and
// the clean quit removes the copy.
TEST_F(AutoSaveKill, AfterAKillTheRecoveryBringsBackTheArtworkOfTheLastCopy)
{
    QString const psd = Folder("Picture.psd");
    {
        CoreStrokeFixture other(64, 48, 0);
        ArtworkFile artwork(&other.GetCore().Painter());
        PsdFile file(&other.GetCore().Painter());
        save_document(&other.GetCore().Painter(), artwork, file, psd);
    }
    QByteArray const psdBytes = ReadAll(psd);
    ASSERT_FALSE(psdBytes.isEmpty());
    QString copy;
    {
        Child first(Home(), {"paint:0", "dump:" + Folder("A"), "open:" + psd, "paint:40", "wait"});
        copy = first.WaitFor("copy-path ");
        ASSERT_FALSE(copy.isEmpty());
        ASSERT_FALSE(first.WaitFor("opened").isNull()) << first.Lines().join("\n").toStdString();
        ASSERT_FALSE(first.WaitFor("waiting").isNull());
        first.Kill();
    }
    Layers const painted = DumpedLayers(Folder("A"));
    ASSERT_FALSE(painted.empty());
    ASSERT_TRUE(QFileInfo::exists(copy));
    {
        Layers const c = CopyLayers(copy);
        for (std::size_t l = 0; l < c.size() && l < painted.size(); ++l) {
            int n = 0, x0 = 99999, y0 = 99999, x1 = -1, y1 = -1;
            for (int b = 0; b < std::min(c[l].size(), painted[l].size()); ++b)
                if (c[l][b] != painted[l][b]) {
                    ++n;
                    int p = b / 4;
                    int x = p % 940, y = p / 940;
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                    if (n < 5)
                        std::cout << "diff at " << x << "," << y << " ch " << b % 4 << " copy "
                                  << int((unsigned char)c[l][b]) << " dump "
                                  << int((unsigned char)painted[l][b]) << std::endl;
                }
            std::cout << "layer " << l << " sizes " << c[l].size() << " " << painted[l].size() << " diffs "
                      << n << " box " << x0 << "," << y0 << "-" << x1 << "," << y1 << std::endl;
        }
    }
    EXPECT_EQ(CopyLayers(copy), painted) << "the copy holds the artwork from before the open";

    Child second(Home(), {"answer:yes", "dump:" + Folder("R"), "answer:no", "quit:0"});
    QString const question = second.WaitFor("question ");
    EXPECT_EQ(question, "It seems that Vantu Zezuver crashed unexpectedly or another instance is running.");
    EXPECT_FALSE(second.WaitFor("answered").isNull());
    EXPECT_EQ(second.WaitFor("title "), "Vantu Zezuver 3 | 800 x 600 pixels");
    EXPECT_EQ(second.WaitFor("saved "), "0 0");
    EXPECT_FALSE(second.WaitFor("question ").isNull()) << "quitting asks to save the recovered artwork";
    EXPECT_EQ(second.Finish(), 0) << second.Lines().join("\n").toStdString();
    Layers const recovered = DumpedLayers(Folder("R"));
    ASSERT_EQ(recovered.size(), painted.size());
    for (std::size_t i = 0; i < painted.size(); ++i)
        EXPECT_TRUE(recovered[i] == painted[i]) << "layer " << i;
    EXPECT_EQ(ReadAll(psd), psdBytes);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).path()))
        << "the clean quit removes the copy and its folder";
}

// Killed at seeded moments while the copy is written: the copy is always whole, the previous
// artwork or the new one; the next clean quit leaves neither file nor folder.
TEST_F(AutoSaveKill, AKillDuringTheCopyLeavesThePreviousOrTheNewCopy)
{
    QString copy;
    qint64 duration = 0;
    Layers committed;
    {
        Child setup(Home(), {"paint:0", "dump:" + Folder("N0"), "copy", "wait"});
        copy = setup.WaitFor("copy-path ");
        QString const done = setup.WaitFor("copy-done ");
        ASSERT_FALSE(done.isNull()) << setup.Lines().join("\n").toStdString();
        duration = done.toLongLong();
        setup.Kill();
        committed = DumpedLayers(Folder("N0"));
        ASSERT_EQ(CopyLayers(copy), committed);
    }
    std::mt19937 random(20261213);
    int sawOld = 0;
    int sawNew = 0;
    for (int run = 1; run <= 12; ++run) {
        SCOPED_TRACE(run);
        QString const dump = Folder(QStringLiteral("N%1").arg(run));
        Child child(Home(),
                    {"answer:no", "paint:" + QString::number(12 * run - 60), "dump:" + dump, "copy", "wait"});
        ASSERT_FALSE(child.WaitFor("copy-start").isNull()) << child.Lines().join("\n").toStdString();
        int const delay = child.KillAfter(random, 0, static_cast<int>(duration * 13 / 10) + 1);
        Layers const now = CopyLayers(copy);
        Layers const fresh = DumpedLayers(dump);
        ASSERT_FALSE(now.empty()) << "the copy opens after a kill " << delay << " ms into it";
        if (now == committed) {
            ++sawOld;
        } else {
            ASSERT_TRUE(now == fresh) << "the copy is the previous artwork or the new one";
            ++sawNew;
            committed = fresh;
        }
    }
    std::cout << "kills during the copy: " << sawOld << " left the previous copy, " << sawNew
              << " the new one (copy: " << duration << " ms)" << std::endl;

    // Killed with the new copy written but not yet in place, whatever the build's speed: the
    // previous copy stays, and the temporary file is left beside it.
    QDir const folder = QFileInfo(copy).dir();
    QStringList const temporary{"." + QFileInfo(copy).fileName() + ".*"};
    auto leftovers = [&] { return folder.entryList(temporary, QDir::Files | QDir::Hidden); };
    {
        Child child(Home(), {"answer:no", "paint:100", "copy-hold"});
        ASSERT_FALSE(child.WaitFor("copy-written").isNull()) << child.Lines().join("\n").toStdString();
        child.Kill();
        EXPECT_EQ(CopyLayers(copy), committed);
        EXPECT_EQ(leftovers().size(), 1) << leftovers().join(" ").toStdString();
    }
    // The next start's answer discards what the killed copy left; the copy itself stays.
    {
        Child child(Home(), {"answer:no", "wait"});
        ASSERT_FALSE(child.WaitFor("waiting").isNull()) << child.Lines().join("\n").toStdString();
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(" ").toStdString();
        EXPECT_EQ(CopyLayers(copy), committed);
        child.Kill();
    }

    Child last(Home(), {"answer:no", "quit:0"});
    EXPECT_FALSE(last.WaitFor("question ").isNull());
    EXPECT_EQ(last.Finish(), 0);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).path()))
        << QDir(QFileInfo(copy).path()).entryList(QDir::AllEntries | QDir::Hidden).join(" ").toStdString();
}

// Killed while the recovery question is open, and right after its Yes: the copy keeps its
// bytes and the next start asks again.
TEST_F(AutoSaveKill, AKillDuringTheRecoveryKeepsTheCopyForTheNextStart)
{
    QString copy;
    {
        Child setup(Home(), {"paint:0", "copy", "wait"});
        copy = setup.WaitFor("copy-path ");
        ASSERT_FALSE(setup.WaitFor("copy-done ").isNull()) << setup.Lines().join("\n").toStdString();
        setup.Kill();
    }
    QByteArray const bytes = ReadAll(copy);
    ASSERT_FALSE(bytes.isEmpty());
    struct Case
    {
        char const* answer;
        char const* killAfter;
    };
    for (Case const& c : {Case{"hold", "question "}, Case{"yes", "answered"}}) {
        SCOPED_TRACE(c.answer);
        Child child(Home(), {QStringLiteral("answer:") + c.answer, "wait"});
        ASSERT_FALSE(child.WaitFor(c.killAfter).isNull()) << child.Lines().join("\n").toStdString();
        child.Kill();
        EXPECT_EQ(ReadAll(copy), bytes);
    }
    Child last(Home(), {"answer:no", "quit:0"});
    EXPECT_FALSE(last.WaitFor("question ").isNull()) << "the next start asks again";
    EXPECT_EQ(last.Finish(), 0);
    EXPECT_FALSE(QFileInfo::exists(copy));
}
