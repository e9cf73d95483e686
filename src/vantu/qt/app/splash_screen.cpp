#include "vantu/qt/app/splash_screen.h"

#include "common/qt/atomic_file.h"
#include "common/qt/data_location.h"
#include "common/qt/identity.h"
#include "common/qt/key_value.h"
#include "common/qt/qt_helpers.h"
#include "vantu/image/qt/png_chunk_walk.h"
#include "vantu/image/qt/qt_image_helpers.h"

#include "ui_splash_screen.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <cmath>

namespace {

// A cache file name taken from a picture address: one plain component.
bool is_safe_file_name(QString const& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    for (QChar const c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control || c == '/' ||
            c == '\\')
            return false;
    }
    return true;
}

// Whether the bytes are a picture the splash can show: the header gives a size within the
// limit (read before anything is decoded), and the whole picture then decodes.
bool is_showable_picture(QByteArray const& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The image library allocates what a PNG chunk claims.
    if (png_chunks_overrun(buffer))
        return false;
    QImageReader reader(&buffer);
    QSize const size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > SplashScreen::kMaxPictureSide ||
        size.height() > SplashScreen::kMaxPictureSide)
        return false;
    QImage const image = reader.read();
    return !image.isNull() && image.size() == size;
}

} // namespace

SplashScreen::SplashScreen(QWidget* parent)
    : QWidget(parent)
    , mpUi(new Ui_SplashScreen)
{
    mpUi->setupUi(this);

    QSettings settings;
    settings.beginGroup("splash");
    mTimeout = ClampDisplayTime(variant_to_float(settings.value("timeout"), kDefaultDisplayTime));
    QString path = settings.value("path").toString();
    bool const cached = !path.isEmpty() && QFileInfo::exists(path);
    if (cached) {
        mTargets = settings.value("targets").toString().trimmed().split('|', Qt::SkipEmptyParts);
        QStringList const spots = settings.value("spots").toString().trimmed().split('|', Qt::SkipEmptyParts);
        for (QString const& spot : spots)
            mSpots.push_back(string_to_bounding_box(spot));
    }
    settings.endGroup();

    mpPixmap = new QPixmap(cached ? path : get_logo_resource());
    if (cached && mpPixmap->isNull()) {
        // A cache file that is no picture would give a 0 × 0 window nobody can click away.
        *mpPixmap = QPixmap(get_logo_resource());
        mSpots.clear();
        mTargets.clear();
    }

    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground, mpPixmap->hasAlphaChannel());
    setFixedSize(mpPixmap->size());
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_MouseTracking, true);
    resize(mpPixmap->size());

    QScreen const* const primary = QGuiApplication::primaryScreen();
    QRect const screen = primary ? primary->geometry() : QRect();
    move((screen.left() + screen.right()) / 2 - (width() - 1) / 2,
         (screen.top() + screen.bottom()) / 2 - (height() - 1) / 2);

    // A box that waits for an answer (a refused file named on the command line, the recovery
    // question) must not open under a window that stays on top: the splash gives way to it.
    qApp->installEventFilter(this);

    QTimer::singleShot(0, this, SLOT(Download()));
}

SplashScreen::~SplashScreen()
{
    delete mpUi;
    delete mpPixmap;
}

float SplashScreen::ClampDisplayTime(float seconds)
{
    if (!std::isfinite(seconds))
        return kDefaultDisplayTime;
    return std::min(std::max(seconds, 0.0f), kMaxDisplayTime);
}

bool SplashScreen::IsWebAddress(QUrl const& url)
{
    QString const scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

void SplashScreen::CloseAfterTimeout()
{
    // Held to 0 … 30 s where it was read, so the product fits an int.
    QTimer::singleShot(int(1000.0f * mTimeout), this, SLOT(Close()));
}

int SplashScreen::GetSpotIndex(int x, int y) const
{
    for (std::size_t i = 0; i < mSpots.size(); ++i) {
        BoundingBox<int> const& box = mSpots[i];
        if (box.x0 <= x && x <= box.x1 && box.y0 <= y && y <= box.y1)
            return int(i);
    }
    return -1;
}

bool SplashScreen::IsInsideImage(int x, int y) const
{
    return 0 < x && x < mpPixmap->width() && 0 < y && y < mpPixmap->height();
}

void SplashScreen::RepaintNow()
{
    repaint();
    QGuiApplication::sync();
}

void SplashScreen::HideAndShow()
{
    hide();
    QTimer::singleShot(100, this, SLOT(show()));
}

void SplashScreen::Close()
{
    qApp->removeEventFilter(this);
    hide();
    emit OnClose();
}

bool SplashScreen::event(QEvent* event)
{
    return QWidget::event(event);
}

bool SplashScreen::eventFilter(QObject* watched, QEvent* event)
{
    // The show event comes before the window is mapped: the splash is gone before the box is
    // on the screen. It then closes as at the end of its time, from the box's own loop, so
    // that what its end starts does not run inside another window's show.
    if (event->type() == QEvent::Show && watched != this && watched->isWidgetType() && isVisible()) {
        QWidget const* const window = static_cast<QWidget*>(watched);
        if (window->isWindow() && window->isModal()) {
            qApp->removeEventFilter(this);
            hide();
            QTimer::singleShot(0, this, SLOT(Close()));
        }
    }
    return false;
}

void SplashScreen::mouseMoveEvent(QMouseEvent* event)
{
    QPoint const p = event->pos();
    setCursor(GetSpotIndex(p.x(), p.y()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void SplashScreen::mousePressEvent(QMouseEvent* event)
{
    QPoint const p = event->pos();
    int const spot = IsInsideImage(p.x(), p.y()) ? GetSpotIndex(p.x(), p.y()) : -1;
    // A spot without a target counts as a press outside the spots.
    if (spot >= 0 && spot < mTargets.size()) {
        QUrl const url(mTargets[spot], QUrl::TolerantMode);
        if (IsWebAddress(url))
            QDesktopServices::openUrl(url);
        return;
    }
    close();
}

void SplashScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, *mpPixmap);
}

void SplashScreen::closeEvent(QCloseEvent* event)
{
    qApp->removeEventFilter(this);
    emit OnClose();
    QWidget::closeEvent(event);
}

void SplashScreen::Download()
{
    QHttpMultiPart* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(RemoteData::CreateTextPart("version", QString::number(get_version_number())));
    mRemoteData.SetReplyCap(kReplyCap);
    mRemoteData.Post(
        get_splash_url(), form, [this](QByteArray const& body) { OnNewsReply(body); }, [](int, int) {}, 0);
}

void SplashScreen::OnNewsReply(QByteArray const& body)
{
    int const nul = body.indexOf('\0');
    QString const text = QString::fromUtf8(nul >= 0 ? body.left(nul) : body);
    QString const version = read_key_string(text, "version", "0");
    mTimeout = ClampDisplayTime(read_key_real(text, "timeout", kDefaultDisplayTime));
    QString const url = read_key_string(text, "url", "no_url");
    QStringList const spots = read_key_list(text, "spot");
    QStringList const targets = read_key_list(text, "spot_target");

    if (QSettings().value("splash/version", "0").toString() == version)
        return;
    if (!IsWebAddress(RemoteData::MakeUrl(url)))
        return;
    mRemoteData.SetReplyCap(kPictureCap);
    mRemoteData.Get(
        url,
        [this, url, version, spots, targets](QByteArray const& bytes) {
            StorePicture(url, version, spots, targets, bytes);
        },
        [](int, int) {}, 0);
}

void SplashScreen::StorePicture(QString const& url, QString const& version, QStringList const& spots,
                                QStringList const& targets, QByteArray const& bytes)
{
    QString const name = QFileInfo(RemoteData::MakeUrl(url).path(QUrl::FullyDecoded)).fileName();
    if (!is_safe_file_name(name) || !is_showable_picture(bytes))
        return;
    QString const folder = GetDataLocation() + "/Data/Splash";
    if (!QDir().mkpath(folder))
        return;
    QString const file = folder + "/" + name;
    // Written aside and renamed over: a failed write leaves the earlier picture whole, and
    // the settings still name what is on disk.
    try {
        write_file_atomically(file, bytes);
    } catch (std::exception const&) {
        return;
    }

    QSettings settings;
    settings.beginGroup("splash");
    settings.setValue("version", version);
    settings.setValue("path", file);
    settings.setValue("timeout", QString::number(double(mTimeout), 'g', 6));
    settings.setValue("spots", spots.join('|'));
    settings.setValue("targets", targets.join('|'));
    settings.endGroup();
}
