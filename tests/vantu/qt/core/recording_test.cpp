// Recording the pointer pass by pass and replaying it: the same bytes as the live session,
// the recorded canvas size and view, and hostile recordings refused without a change.
#include "core_pass_support.h"

#include "common/qt/message_box.h"
#include "vantu/input/mouse_recorder.h"
#include "vantu/view/viewport.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <omp.h>

#include <vector>

using namespace core_test;

namespace {

// Parks a script's windows as mouse events alone (no pen pressure: a replay carries none).
class MouseOnlyRunner : public vz_stroke::PassRunner
{
public:
    MouseOnlyRunner(CanvasCore& core, Qt::MouseButton button)
        : mCore(core)
        , mButton(button)
    {}

    // Press, move and release are parked before the single main loop call, so whatever one script
    // window holds is handed to the core together. Move coordinates lose their fraction on the
    // way: 30.9 is parked as 30.
    void RunPass(vz_stroke::PassInput const& input) override
    {
        if (input.press)
            mCore.Input().ParkMousePress(
                ButtonEvent(QEvent::MouseButtonPress, input.pressX, input.pressY, mButton, mButton));
        if (input.move)
            mCore.Input().ParkMouseMove(static_cast<int>(input.x), static_cast<int>(input.y));
        if (input.release)
            mCore.Input().ParkMouseRelease();
        mCore.MainLoop();
    }

    // Reports the current brush alone, and a missing brush counts as not drawing. A pan therefore
    // cannot be waited for through this answer.
    bool IsDrawing() const override
    {
        Brush const* brush = mCore.Painter().GetBrushManager()->mpCurrentBrush;
        return brush && brush->IsDrawing();
    }

private:
    CanvasCore& mCore;
    Qt::MouseButton mButton;
};

// What two sessions must share to count as equal: the composed canvas, one hash per layer in
// position order, and the view.
struct Snapshot
{
    QImage canvas;
    std::vector<QByteArray> layers;
    float scale;
    Coord2d<float> offset;
};

Snapshot snapshot(Core& core)
{
    Snapshot s;
    s.canvas = vz_stroke::ImageToQImage(core.CanvasImage());
    // The cast result is dereferenced unchecked, so each layer of the core passed in must be a
    // LayerBitmap.
    for (int i = 0; i < core.Layers().GetLayerCount(); ++i)
        s.layers.push_back(Hash(*dynamic_cast<LayerBitmap*>(core.Layers().GetLayerAt(i))->GetImage()));
    s.scale = core->Painter().GetViewport()->mScale;
    s.offset = core->Painter().GetViewport()->mOffset;
    return s;
}

// Two strokes and a right-button pan, recorded into path; returns the live result.
Snapshot record_session(QString const& path)
{
    Core core(200, 150);
    core->StartPeriodicUpdate();
    // A view the file's six digits hold exactly (the fitted one does not).
    core->Painter().GetViewport()->SetView(Coord2d<float>{10.0f, 5.5f}, 1.25f);
    core->Replay().RecordMouse(path);
    Hover(*core, 20, 20);
    MouseOnlyRunner left(*core, Qt::LeftButton);
    vz_stroke::Play(vz_stroke::Line(30, 30, 150, 90, 400), left);
    vz_stroke::RunUntilIdle(left, 200);
    vz_stroke::Play(vz_stroke::Then(vz_stroke::Line(40, 120, 90, 20, 300), vz_stroke::Hold(90, 20, 100)),
                    left);
    vz_stroke::RunUntilIdle(left, 200);
    MouseOnlyRunner right(*core, Qt::RightButton);
    vz_stroke::Play(vz_stroke::Line(100, 100, 80, 90, 200), right);
    // A fixed number of idle passes, because IsDrawing() follows the brush and says nothing about
    // the right-button pan.
    vz_stroke::RunIdle(right, 3);
    // The same call that started the recording also ends it. The request is carried out by the
    // main loop below, so the file may be looked for only after that.
    core->Replay().RecordMouse(path);
    core->MainLoop();
    // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(QFile::exists(path));
    return snapshot(core);
}

// Returns the full path of the written file. The local QFile closes when it goes out of scope, so
// the bytes are flushed before a caller replays them.
QString write_file(QTemporaryDir const& dir, QString const& name, QByteArray const& bytes)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

} // namespace

TEST(Recording, AReplayPaintsTheLiveSessionsBytesOnOneAndManyThreads)
{
    int const threads = omp_get_max_threads();
    // At least three threads in the second round, even on a small machine: a maximum of 8 gives
    // rounds of 1 and 8, a maximum of 1 gives 1 and 3.
    for (int n : {1, std::max(threads, 3)}) {
        SCOPED_TRACE(n);
        omp_set_num_threads(n);
        QTemporaryDir dir;
        QString const path = dir.filePath(QStringLiteral("session.dat"));
        Snapshot const live = record_session(path);

        // This core is never given the view set in record_session, so the scale and offset
        // compared below have to come from the recording.
        Core replay(200, 150);
        replay->StartPeriodicUpdate();
        // A counter instead of a flag, so that a signal sent twice fails the test too.
        int finished = 0;
        QObject::connect(replay.mpCore.get(), &CanvasCore::ReplayMouseFinished, [&] { ++finished; });
        replay->Replay().ReplayMouse(path);
        replay->MainLoop();
        replay->MainLoop();
        EXPECT_EQ(1, finished);
        // Starting a replay stops the periodic timer; its end must start it again.
        EXPECT_TRUE(replay->GetTimer()->isActive());
        Snapshot const again = snapshot(replay);
        EXPECT_TRUE(live.canvas == again.canvas);
        EXPECT_EQ(live.layers, again.layers);
        EXPECT_EQ(live.scale, again.scale);
        EXPECT_EQ(live.offset.x, again.offset.x);
        EXPECT_EQ(live.offset.y, again.offset.y);
        if (n == 1) {
            QImage both(live.canvas.width() * 2 + 10, live.canvas.height(), QImage::Format_ARGB32);
            // A new QImage holds uninitialised pixels, and the 10 px gap between the two pictures
            // is not drawn over.
            both.fill(Qt::white);
            QPainter painter(&both);
            painter.drawImage(0, 0, live.canvas);
            painter.drawImage(live.canvas.width() + 10, 0, again.canvas);
            painter.end();
            // QImage::save does not create missing directories.
            QDir().mkpath(QStringLiteral(VZ_SCREENSHOT_DIR));
            both.save(QStringLiteral(VZ_SCREENSHOT_DIR "/recording_live_beside_replay.png"));
        }
    }
    // The thread count outlives this test, so the old value is put back for the tests that follow.
    // The loop uses only EXPECT checks, so a failed comparison does not skip this line.
    omp_set_num_threads(threads);
}

TEST(Recording, RecordingTwiceWritesTheHeaderAndOneLinePerPass)
{
    QTemporaryDir dir;
    QString const path = dir.filePath(QStringLiteral("passes.dat"));
    Core core(200, 150);
    core->Replay().RecordMouse(path);
    core->MainLoop(); // the first recorded pass
    core->Input().ParkMouseMove(15, 25);
    core->MainLoop();
    core->MainLoop();
    core->Replay().RecordMouse(path);
    core->MainLoop(); // ends before its simulation part
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> const lines = file.readAll().split('\n');
    ASSERT_EQ(5, lines.size()); // header, three passes, the empty rest after the last line feed
    EXPECT_TRUE(lines[0].startsWith("200 150 ")) << lines[0].toStdString();
    // The move was parked after the first recorded pass, so it belongs to the second sample line,
    // which is lines[2] behind the header.
    EXPECT_EQ(QByteArray("15 25 0 0 0 0 1 0"), lines[2].left(17));
    EXPECT_EQ(QByteArray(), lines[4]);
}

TEST(Recording, AReplayOnAnotherSizeSetsUpTheRecordedArtworkAndView)
{
    QTemporaryDir dir;
    // A header alone: width, height, offset x, offset y, scale. Without samples the replay has
    // nothing to paint, yet it must still set up the artwork and report its end once.
    QString const path = write_file(dir, QStringLiteral("big.dat"), "1000 800 -12.5 7 0.5\n");
    Core core(200, 150);
    core->StartPeriodicUpdate();
    int finished = 0;
    QObject::connect(core.mpCore.get(), &CanvasCore::ReplayMouseFinished, [&] { ++finished; });
    core->Replay().ReplayMouse(path);
    core->MainLoop();
    core->MainLoop();
    EXPECT_EQ(1000, core->Painter().GetCanvas()->GetWidth());
    EXPECT_EQ(800, core->Painter().GetCanvas()->GetHeight());
    EXPECT_EQ(2, core.Layers().GetLayerCount());
    EXPECT_EQ(0.5f, core->Painter().GetViewport()->mScale);
    EXPECT_EQ(-12.5f, core->Painter().GetViewport()->mOffset.x);
    EXPECT_EQ(1, finished);
    EXPECT_TRUE(core->GetTimer()->isActive());
}

TEST(Recording, HostileRecordingsChangeNothingAndKeepTheTimerRunning)
{
    QTemporaryDir dir;
    struct Case
    {
        char const* name;
        QByteArray bytes;
    };
    // A valid header and sample. Cases that append a bad line to it check that the good part
    // before the error is not applied either.
    QByteArray const good = "200 150 0 0 1\n1 1 1 1 1 1 0 0\n";
    QByteArray overCap(static_cast<int>(MouseRecorder::MAX_FILE_SIZE) + 10, '1');
    // Overwrites as many bytes as it inserts, so the array stays 10 bytes above the limit while
    // beginning like a valid recording.
    overCap.replace(0, good.size(), good);
    Case const cases[] = {
        {"missing", QByteArray()},
        {"zero", "0 0 0 0 1\n"},
        {"negative", "-4 150 0 0 1\n"},
        {"huge", "65536 65536 0 0 1\n"},
        {"nan scale", "200 150 0 0 nan\n"},
        {"infinite offset", "200 150 -inf 0 1\n"},
        {"letters", good + "2 2 2 2 z 2 0 0\n"},
        {"button 7", good + "2 2 2 2 2 2 0 7\n"},
        {"over the cap", overCap},
    };
    Core core(200, 150);
    core->StartPeriodicUpdate();
    // An offset chosen by the test, so that a refused replay which still reset or refitted the
    // view would show up.
    core->Painter().GetViewport()->mOffset = Coord2d<float>{3.0f, 4.0f};
    Snapshot const before = snapshot(core);
    int const steps = core.History().GetCount();
    // One core serves all the cases and is compared with the same first snapshot, so a change left
    // by one case also fails those after it.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture messages;
        QString const path = QByteArray(c.name) == "missing"
                                 ? dir.filePath(QStringLiteral("none.dat"))
                                 : write_file(dir, QString::fromUtf8(c.name), c.bytes);
        core->Replay().ReplayMouse(path);
        core->MainLoop();
        core->MainLoop();
        // Fatal, because the next check indexes the first message. The capture is created anew for
        // each case, so the count is one per refusal.
        ASSERT_EQ(1, messages.mTexts.size());
        EXPECT_TRUE(
            messages.mTexts[0].startsWith(QStringLiteral("Unable to replay the recording '%1'.").arg(path)))
            << messages.mTexts[0].toStdString();
        EXPECT_EQ(MouseRecorder::IDLE, core->Replay().GetRecorder()->mMode);
        EXPECT_TRUE(core->GetTimer()->isActive());
        Snapshot const after = snapshot(core);
        EXPECT_TRUE(before.canvas == after.canvas);
        EXPECT_EQ(before.layers, after.layers);
        EXPECT_EQ(before.scale, after.scale);
        EXPECT_EQ(before.offset.x, after.offset.x);
        EXPECT_EQ(steps, core.History().GetCount());
    }
}

TEST(Recording, RecordingDuringAReplayEndsItWritesTheFileAndRestartsTheTimer)
{
    QTemporaryDir dir;
    QString const path =
        write_file(dir, QStringLiteral("in.dat"), "200 150 0 0 1\n5 5 5 5 0 0 0 0\n6 6 5 5 0 0 1 0\n");
    QString const out = dir.filePath(QStringLiteral("out.dat"));
    Core core(200, 150);
    core->StartPeriodicUpdate();
    // The _Process call acts at once, without a main loop pass, so the replay is still at its
    // start when the recording request arrives.
    core->Replay().ReplayMouse_Process(path);
    EXPECT_FALSE(core->GetTimer()->isActive());
    core->Replay().RecordMouse_Process(out);
    EXPECT_EQ(MouseRecorder::IDLE, core->Replay().GetRecorder()->mMode);
    EXPECT_TRUE(core->GetTimer()->isActive());
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The loaded samples are written out: one header and two sample lines make three line feeds.
    EXPECT_EQ(3, file.readAll().count('\n'));
}

TEST(Recording, ASecondReplayCarriesNoneOfTheFirstFilesSamples)
{
    QTemporaryDir dir;
    // Two samples here against one in the second file: samples left over from this file would
    // raise the count checked below.
    QString const first =
        write_file(dir, QStringLiteral("a.dat"), "200 150 0 0 1\n5 5 5 5 0 0 0 0\n6 6 5 5 0 0 1 0\n");
    QString const second = write_file(dir, QStringLiteral("b.dat"), "200 150 0 0 1\n7 7 7 7 0 0 0 0\n");
    Core core(200, 150);
    core->Replay().ReplayMouse_Process(first);
    core->Replay().ReplayMouse_Process(second);
    ASSERT_EQ(1u, core->Replay().GetRecorder()->mSamples.size());
    EXPECT_EQ(7.0f, core->Replay().GetRecorder()->mSamples[0].pos.x);
}

TEST(Recording, AReplayConsumesNoSampleWhileTheRepaintThreadRuns)
{
    // The core takes ownership through the unique_ptr below; this raw pointer is kept to start and
    // release the thread, and is valid only while the core lives.
    auto* thread = new RunningThreadDouble(nullptr);
    Core core(160, 120, std::unique_ptr<StrokeRepaintThread>(thread));
    MouseRecorder& recorder = *core->Replay().GetRecorder();
    Mouse sample;
    sample.pos = Coord2d<float>{50.0f, 50.0f};
    sample.button_pressed = 1;
    // The recorder is put into replay by hand, without a file, so no artwork set-up comes before
    // the first sample.
    recorder.mSamples = {sample, sample};
    recorder.mReplayIndex = 0;
    recorder.mMode = MouseRecorder::REPLAYING;
    thread->Start();
    // The first passes run while the thread re-renders; the third lets it finish.
    std::vector<int> indices;
    QObject::connect(core.mpCore.get(), &CanvasCore::MainLoopEnd, [&] {
        indices.push_back(recorder.mReplayIndex);
        if (indices.size() == 3)
            thread->Release();
    });
    // This one call runs several passes, each ending in MainLoopEnd. The handler above releases
    // the thread from within it, after the third.
    core->MainLoop();
    // Fatal, because the first three entries are read next. A fourth shows that passes went on
    // after the release, when the index could move from 0 to 2.
    ASSERT_GE(indices.size(), 4u);
    EXPECT_EQ(0, indices[0]);
    EXPECT_EQ(0, indices[1]);
    EXPECT_EQ(0, indices[2]);
    EXPECT_EQ(MouseRecorder::IDLE, recorder.mMode);
    EXPECT_EQ(2, recorder.mReplayIndex);
}
