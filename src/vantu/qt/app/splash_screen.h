#pragma once

#include "vantu/image/bounding_box.h"
#include "vantu/online/remote_data.h"

#include <QStringList>
#include <QWidget>

#include <vector>

class QPixmap;
class Ui_SplashScreen;

// The frameless start-up window: the cached news picture (or the logo) centred on the screen,
// with clickable spots that open their address in the browser. A press elsewhere closes it,
// and so does its display time once the entry point starts the count, or a modal window
// (a message box, a question) that shows meanwhile.
//
// On construction it also asks the web service for the next news; the picture, its spots and
// targets land in the per-user cache ("Data/Splash" and the settings group "splash") and show
// at the next start. Nothing of that download is synchronous.
class SplashScreen : public QWidget
{
    Q_OBJECT

public:
    // The longest display time taken from a reply or the settings, in seconds: the window
    // stays on top of everything while it shows.
    static constexpr float kMaxDisplayTime = 30.0f;
    static constexpr float kDefaultDisplayTime = 3.0f;
    // A news reply and a news picture larger than these are dropped.
    static constexpr qint64 kReplyCap = qint64(64) * 1024;
    static constexpr qint64 kPictureCap = qint64(16) * 1024 * 1024;
    static constexpr int kMaxPictureSide = 4096;

    explicit SplashScreen(QWidget* parent = nullptr);
    ~SplashScreen() override;

    // Whether the canvas waits for the splash to close before it starts updating.
    static bool PausesCanvasUpdates() { return false; }
    // Starts the display-time count; the window then closes itself.
    void CloseAfterTimeout();
    // The first spot that holds the point, or -1.
    int GetSpotIndex(int x, int y) const;
    // Inside the picture, its first row and column excluded.
    bool IsInsideImage(int x, int y) const;
    // Repaints at once and flushes the window system's output.
    void RepaintNow();

    float GetTimeout() const { return mTimeout; }
    std::vector<BoundingBox<int>> const& GetSpots() const { return mSpots; }
    QStringList const& GetTargets() const { return mTargets; }
    QPixmap const& GetPixmap() const { return *mpPixmap; }

    // Seconds: non-finite gives the default, the rest is held to 0 … kMaxDisplayTime.
    static float ClampDisplayTime(float seconds);
    // Only web addresses are fetched or opened; files, resources, data and custom schemes are not.
    static bool IsWebAddress(QUrl const& url);

signals:
    void OnClose();

public slots:
    void HideAndShow();

protected slots:
    void Download();
    void Close();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnNewsReply(QByteArray const& body);
    void StorePicture(QString const& url, QString const& version, QStringList const& spots,
                      QStringList const& targets, QByteArray const& bytes);

    Ui_SplashScreen* mpUi;
    QPixmap* mpPixmap = nullptr;
    std::vector<BoundingBox<int>> mSpots;
    QStringList mTargets;
    RemoteData mRemoteData;
    float mTimeout = kDefaultDisplayTime;
};
