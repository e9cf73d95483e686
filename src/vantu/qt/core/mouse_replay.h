#pragma once

#include <QString>

#include <chrono>
#include <memory>

class CanvasCore;
class MouseRecorder;
struct Mouse;

// Recording the pointer record the brushes read, pass by pass, and replaying a recording at
// its canvas size and view, back to back. GUI thread.
class MouseReplay
{
public:
    explicit MouseReplay(CanvasCore& core);
    ~MouseReplay();

    MouseReplay(MouseReplay const&) = delete;
    MouseReplay& operator=(MouseReplay const&) = delete;

    // A toggle: starts recording, or ends a recording (or a replay) and writes the file.
    void RecordMouse(QString const& filename);
    void RecordMouse();
    // Replays the file at its recorded canvas size and view; a bad file is refused with a
    // message and changes nothing.
    void ReplayMouse(QString const& filename);
    void ReplayMouse();
    void RecordMouse_Process(QString const& filename);
    void ReplayMouse_Process(QString const& filename);

    bool IsReplaying() const;
    // A pass's sample while recording.
    void RecordPass(Mouse const& mouse);
    // A replayed pass: the next sample runs through the input processing as the live events
    // did in the pass that recorded it; the last one ends the replay.
    void Step();

    MouseRecorder* GetRecorder() const { return mpRecorder.get(); }
    bool IsReplayStarted() const { return mReplayStarted; }
    bool IsReplayFinished() const { return mReplayFinished; }
    float GetReplayDuration() const { return mReplayDuration; }
    // The recording and replay file used when no file name is given.
    QString const& GetFileName() const { return mFileName; }

private:
    CanvasCore& mCore;
    std::unique_ptr<MouseRecorder> mpRecorder;
    std::chrono::system_clock::time_point mReplayStartTime{};
    float mReplayDuration = 0.0f;
    bool mReplayStarted = false;
    bool mReplayFinished = false;
    QString mFileName = QStringLiteral("mouse_recorder.dat");
};
