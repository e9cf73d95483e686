// Saves killed at seeded moments leave the target as the old or the new artwork.
#include "files_test_support.h"

#include "support/scripted_child.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/document_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <random>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

// The default run kills a few saves; the exhaustive one all forty.
#ifndef VZ_FILES_KILLS
#define VZ_FILES_KILLS 6
#endif

namespace {

void NameAllLayers(CoreStrokeFixture& fixture, std::string const& name)
{
    LayerManager& layers = fixture.GetLayerManager();
    for (int i = 0; i < layers.GetLayerCount(); ++i)
        dynamic_cast<LayerBitmap*>(layers.GetLayerAt(i))->mName = name;
}

} // namespace

// Run as a child by the next test: saves two artworks in turn, for ever.
TEST(ArtworkSaveChild, SavesInALoop)
{
    QString const target = qEnvironmentVariable("VZ_FILES_SAVE_LOOP");
    if (target.isEmpty())
        GTEST_SKIP() << "runs as the child of KilledSavesLeaveAWholeFile";
    CoreStrokeFixture fixture(400, 300, 0, 200, 150);
    // Noise, so that every save takes a while to encode.
    std::mt19937 random(5);
    for (int layer = 0; layer < 3; ++layer) {
        Image* image = fixture.GetLayerManager().AddNewBitmapLayer(ColorAuc{0, 0, 0, 0})->GetImage();
        auto* bytes = reinterpret_cast<unsigned char*>(image->GetPixels());
        for (int i = 0; i < image->GetWidth() * image->GetHeight() * 4; ++i)
            bytes[i] = static_cast<unsigned char>(random() & 0x7f);
    }
    ArtworkFile file(&fixture.GetCore().Painter());
    PsdFile psd(&fixture.GetCore().Painter());
    // The artwork file's own save, or a flat picture or PSD through the document save.
    bool const document = !qEnvironmentVariableIsEmpty("VZ_FILES_SAVE_DOCUMENT");
    for (int i = 0;; ++i) {
        NameAllLayers(fixture, i % 2 ? "odd" : "even");
        if (document)
            save_document(&fixture.GetCore().Painter(), file, psd, target);
        else
            file.SaveArtwork(target, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());
    }
}

TEST(ArtworkSave, KilledSavesLeaveAWholeFile)
{
    QString const folder = NewFolder("killed");
    QString const target = folder + "/loop.vpa";
    std::mt19937 random(40);
    CoreStrokeFixture fixture(16, 16, 0, 200, 150);
    for (int kill = 0; kill < VZ_FILES_KILLS; ++kill) {
        SCOPED_TRACE(kill);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VZ_FILES_SAVE_LOOP", target);
        // A killed child cannot remove its scratch folder: put it inside ours, which goes.
        env.insert("VZ_TEST_TMP", folder);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=ArtworkSaveChild.SavesInALoop"});
        ASSERT_TRUE(child.waitForStarted(-1));
        // The first kill waits for a first whole file; the others land anywhere in a save.
        while (kill == 0 && !QFile::exists(target) && child.state() == QProcess::Running)
            QThread::msleep(20);
        vz_test::KillAfter(child, random, 20, 269);

        ArtworkFile file(&fixture.GetCore().Painter());
        QString error;
        ASSERT_TRUE(OpenArtwork(fixture, file, target, &error)) << error.toStdString();
        std::string const name = dynamic_cast<LayerBitmap*>(fixture.GetLayerManager().GetLayerAt(0))->mName;
        EXPECT_TRUE(name == "odd" || name == "even") << name;
    }
}

TEST(ArtworkSave, KilledPictureAndPsdSavesLeaveAWholeFile)
{
    QString const folder = NewFolder("killed_documents");
    std::mt19937 random(41);
    for (char const* suffix : {"png", "psd"}) {
        QString const target = folder + "/loop." + suffix;
        for (int kill = 0; kill < (VZ_FILES_KILLS + 1) / 2; ++kill) {
            SCOPED_TRACE(std::string(suffix) + " kill " + std::to_string(kill));
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("VZ_FILES_SAVE_LOOP", target);
            env.insert("VZ_FILES_SAVE_DOCUMENT", "1");
            env.insert("VZ_TEST_TMP", folder);
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {"--gtest_filter=ArtworkSaveChild.SavesInALoop"});
            ASSERT_TRUE(child.waitForStarted(-1));
            while (kill == 0 && !QFile::exists(target) && child.state() == QProcess::Running)
                QThread::msleep(20);
            vz_test::KillAfter(child, random, 20, 269);

            // Whatever the moment, the target is a whole file of the artwork's size.
            if (QString(suffix) == "png") {
                QImageReader reader(target);
                QImage const image = reader.read();
                ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
                EXPECT_EQ(image.size(), QSize(400, 300));
            } else {
                std::shared_ptr<PsdDocument> document;
                ASSERT_NO_THROW(document = PsdFile::Read(target));
                ASSERT_TRUE(document);
                EXPECT_EQ(document->width, 400);
                EXPECT_EQ(document->height, 300);
            }
        }
    }
}
