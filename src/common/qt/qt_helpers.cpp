#include "common/qt/qt_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

bool is_gui_thread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

QColor color_from_rgba32(uint32_t rgba)
{
    QColor color;
    color.setRgb(rgba & 0xff, (rgba >> 8) & 0xff, (rgba >> 16) & 0xff, (rgba >> 24) & 0xff);
    return color;
}

QColor color_from_premultiplied_rgba32(uint32_t rgba)
{
    int const alpha = (rgba >> 24) & 0xff;
    // An infinite factor cannot become a channel value; the toolkit would reject it anyway.
    if (alpha == 0)
        return QColor();
    float const f = 255.0f / static_cast<float>(alpha);
    int const r = static_cast<int>(static_cast<float>(rgba & 0xff) * f);
    int const g = static_cast<int>(static_cast<float>((rgba >> 8) & 0xff) * f);
    int const b = static_cast<int>(static_cast<float>((rgba >> 16) & 0xff) * f);
    QColor color;
    color.setRgb(r, g, b, alpha);
    return color;
}

uint32_t color_to_rgba32(QColor const& color)
{
    return static_cast<uint32_t>(color.red()) | static_cast<uint32_t>(color.green()) << 8 |
           static_cast<uint32_t>(color.blue()) << 16 | static_cast<uint32_t>(color.alpha()) << 24;
}

namespace {

// True when the colour was set in the model of `converted`, its own conversion: Qt's
// equality also compares the model, and a conversion to the model a colour is already in
// leaves it unchanged.
bool set_in_model_of(QColor const& colour, QColor const& converted)
{
    return colour.isValid() && colour == converted;
}

enum class ComparisonModel
{
    Rgb,
    Hsv,
    Hsl
};

// The colour model two colours are compared in: HSL if either was set in HSL, else HSV if
// either was set in HSV, else RGB (comparing in the model a colour was set in avoids
// conversion round-off).
ComparisonModel comparison_model(QColor const& a, QColor const& b)
{
    if (set_in_model_of(a, a.toHsl()) || set_in_model_of(b, b.toHsl()))
        return ComparisonModel::Hsl;
    if (set_in_model_of(a, a.toHsv()) || set_in_model_of(b, b.toHsv()))
        return ComparisonModel::Hsv;
    return ComparisonModel::Rgb;
}

} // namespace

bool colors_equal_ignoring_alpha(QColor const& a, QColor const& b)
{
    switch (comparison_model(a, b)) {
        case ComparisonModel::Hsl:
            return a.hslHue() == b.hslHue() && a.hslSaturation() == b.hslSaturation() &&
                   a.lightness() == b.lightness();
        case ComparisonModel::Hsv:
            return a.hsvHue() == b.hsvHue() && a.hsvSaturation() == b.hsvSaturation() &&
                   a.value() == b.value();
        default:
            return a.red() == b.red() && a.green() == b.green() && a.blue() == b.blue();
    }
}

bool colors_equal_ignoring_alpha_f(QColor const& a, QColor const& b)
{
    switch (comparison_model(a, b)) {
        case ComparisonModel::Hsl:
            return a.hslHueF() == b.hslHueF() && a.hslSaturationF() == b.hslSaturationF() &&
                   a.lightnessF() == b.lightnessF();
        case ComparisonModel::Hsv:
            return a.hsvHueF() == b.hsvHueF() && a.hsvSaturationF() == b.hsvSaturationF() &&
                   a.valueF() == b.valueF();
        default:
            return a.redF() == b.redF() && a.greenF() == b.greenF() && a.blueF() == b.blueF();
    }
}

float variant_to_float(QVariant const& value, float def)
{
    bool ok = false;
    float const v = value.toFloat(&ok);
    return ok ? v : def;
}

int variant_to_int(QVariant const& value, int def)
{
    bool ok = false;
    int const v = value.toInt(&ok);
    return ok ? v : def;
}

float string_to_float(QString const& text, float def)
{
    bool ok = false;
    float const v = text.toFloat(&ok);
    return ok ? v : def;
}

int string_to_int(QString const& text, int def)
{
    bool ok = false;
    int const v = text.toInt(&ok, 10);
    return ok ? v : def;
}

bool string_to_bool(QString const& text, bool def)
{
    if (text == QLatin1String("1"))
        return true;
    if (text.compare(QLatin1String("t"), Qt::CaseInsensitive) == 0 ||
        text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text == QLatin1String("0"))
        return false;
    if (text.compare(QLatin1String("f"), Qt::CaseInsensitive) == 0 ||
        text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return def;
}

QPointF clamp_point_to_rect(QPointF const& point, QRect const& rect)
{
    const qreal x =
        std::min(std::max(point.x(), static_cast<qreal>(rect.left())), static_cast<qreal>(rect.right()));
    const qreal y =
        std::min(std::max(point.y(), static_cast<qreal>(rect.top())), static_cast<qreal>(rect.bottom()));
    return QPointF(x, y);
}

QPoint clamp_point_to_rect(QPoint const& point, QRect const& rect)
{
    int const x = std::min(std::max(point.x(), rect.left()), rect.right());
    int const y = std::min(std::max(point.y(), rect.top()), rect.bottom());
    return QPoint(x, y);
}

bool copy_directory(QString const& source, QString const& target)
{
    const QFileInfo targetInfo(target);
    if (!QDir(targetInfo.path()).mkpath(targetInfo.fileName()))
        return false;

    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (QFileInfo const& entry : entries) {
        const QString from = source + "/" + entry.fileName();
        const QString to = target + "/" + entry.fileName();
        bool const copied = entry.isDir() ? copy_directory(from, to) : QFile::copy(from, to);
        if (!copied)
            return false;
    }
    return true;
}

QPixmap make_text_pixmap(int width, int height, int alignment_flags, QString const& text, QColor const& color)
{
    QPixmap pixmap(width, height);
    pixmap.fill(QColor(0, 0, 0, 0));
    QPainter painter(&pixmap);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setPen(color);
    painter.drawText(QRect(0, 0, width, height), alignment_flags, text);
    return pixmap;
}

QByteArray read_at_most(QIODevice& device, qint64 max, bool* tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    // QIODevice::read(n) reserves n bytes before reading, so a large cap would cost its
    // whole size on every call: the buffer grows in bounded steps with what arrives.
    constexpr qint64 kStep = qint64(1) << 20;
    qint64 const limit = std::min<qint64>(max + 1, std::numeric_limits<int>::max());
    QByteArray bytes;
    qint64 used = 0;
    while (used < limit) {
        qint64 const room = std::min(limit, used + std::max(kStep, used)) - used;
        bytes.resize(int(used + room));
        qint64 const got = device.read(bytes.data() + used, room);
        if (got <= 0)
            break;
        used += got;
    }
    bytes.resize(int(used));
    if (used > max) {
        if (tooLarge)
            *tooLarge = true;
        return QByteArray();
    }
    return bytes;
}

QString read_text_file_or_empty(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    return stream.readAll();
}

bool write_text_file(QString const& text, QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << text;
    stream.flush();
    return stream.status() == QTextStream::Ok;
}

namespace {

void fill_event_names(std::map<int, std::string>& names)
{
#define VZ_EVENT(name) names[QEvent::name] = "QEvent::" #name
// Names of older toolkit versions, no longer in the enumeration.
#define VZ_OLD_EVENT(name, number) names[number] = "QEvent::" #name
    VZ_EVENT(None);
    VZ_EVENT(Timer);
    VZ_EVENT(MouseButtonPress);
    VZ_EVENT(MouseButtonRelease);
    VZ_EVENT(MouseButtonDblClick);
    VZ_EVENT(MouseMove);
    VZ_EVENT(KeyPress);
    VZ_EVENT(KeyRelease);
    VZ_EVENT(FocusIn);
    VZ_EVENT(FocusOut);
    VZ_EVENT(FocusAboutToChange);
    VZ_EVENT(Enter);
    VZ_EVENT(Leave);
    VZ_EVENT(Paint);
    VZ_EVENT(Move);
    VZ_EVENT(Resize);
    VZ_EVENT(Create);
    VZ_EVENT(Destroy);
    VZ_EVENT(Show);
    VZ_EVENT(Hide);
    VZ_EVENT(Close);
    VZ_EVENT(Quit);
    VZ_EVENT(ParentChange);
    VZ_EVENT(ParentAboutToChange);
    VZ_EVENT(ThreadChange);
    VZ_EVENT(WindowActivate);
    VZ_EVENT(WindowDeactivate);
    VZ_EVENT(ShowToParent);
    VZ_EVENT(HideToParent);
    VZ_EVENT(Wheel);
    VZ_EVENT(WindowTitleChange);
    VZ_EVENT(WindowIconChange);
    VZ_EVENT(ApplicationWindowIconChange);
    VZ_EVENT(ApplicationFontChange);
    VZ_EVENT(ApplicationLayoutDirectionChange);
    VZ_EVENT(ApplicationPaletteChange);
    VZ_EVENT(PaletteChange);
    VZ_EVENT(Clipboard);
    VZ_EVENT(Speech);
    VZ_EVENT(MetaCall);
    VZ_EVENT(SockAct);
    VZ_EVENT(WinEventAct);
    VZ_EVENT(DeferredDelete);
    VZ_EVENT(DragEnter);
    VZ_EVENT(DragMove);
    VZ_EVENT(DragLeave);
    VZ_EVENT(Drop);
    VZ_EVENT(DragResponse);
    VZ_EVENT(ChildAdded);
    VZ_EVENT(ChildPolished);
    VZ_OLD_EVENT(ChildInsertedRequest, 67);
    VZ_OLD_EVENT(ChildInserted, 70);
    VZ_OLD_EVENT(LayoutHint, 72);
    VZ_EVENT(ChildRemoved);
    VZ_EVENT(ShowWindowRequest);
    VZ_EVENT(PolishRequest);
    VZ_EVENT(Polish);
    VZ_EVENT(LayoutRequest);
    VZ_EVENT(UpdateRequest);
    VZ_EVENT(UpdateLater);
    VZ_EVENT(EmbeddingControl);
    VZ_EVENT(ActivateControl);
    VZ_EVENT(DeactivateControl);
    VZ_EVENT(ContextMenu);
    VZ_EVENT(InputMethod);
    VZ_OLD_EVENT(AccessibilityPrepare, 86);
    VZ_EVENT(TabletMove);
    VZ_EVENT(LocaleChange);
    VZ_EVENT(LanguageChange);
    VZ_EVENT(LayoutDirectionChange);
    VZ_EVENT(Style);
    VZ_EVENT(TabletPress);
    VZ_EVENT(TabletRelease);
    VZ_EVENT(OkRequest);
    VZ_EVENT(HelpRequest);
    VZ_EVENT(IconDrag);
    VZ_EVENT(FontChange);
    VZ_EVENT(EnabledChange);
    VZ_EVENT(ActivationChange);
    VZ_EVENT(StyleChange);
    VZ_EVENT(IconTextChange);
    VZ_EVENT(ModifiedChange);
    VZ_EVENT(MouseTrackingChange);
    VZ_EVENT(WindowBlocked);
    VZ_EVENT(WindowUnblocked);
    VZ_EVENT(WindowStateChange);
    VZ_EVENT(ToolTip);
    VZ_EVENT(WhatsThis);
    VZ_EVENT(StatusTip);
    VZ_EVENT(ActionChanged);
    VZ_EVENT(ActionAdded);
    VZ_EVENT(ActionRemoved);
    VZ_EVENT(FileOpen);
    VZ_EVENT(Shortcut);
    VZ_EVENT(ShortcutOverride);
    VZ_OLD_EVENT(Accel, 30);
    VZ_OLD_EVENT(AccelAvailable, 32);
    VZ_EVENT(WhatsThisClicked);
    VZ_EVENT(ToolBarChange);
    VZ_EVENT(ApplicationActivate);
    VZ_EVENT(ApplicationDeactivate);
    VZ_EVENT(QueryWhatsThis);
    VZ_EVENT(EnterWhatsThisMode);
    VZ_EVENT(LeaveWhatsThisMode);
    VZ_EVENT(ZOrderChange);
    VZ_EVENT(HoverEnter);
    VZ_EVENT(HoverLeave);
    VZ_EVENT(HoverMove);
    VZ_OLD_EVENT(AccessibilityHelp, 119);
    VZ_OLD_EVENT(AccessibilityDescription, 130);
    VZ_OLD_EVENT(EnterEditFocus, 150);
    VZ_OLD_EVENT(LeaveEditFocus, 151);
    VZ_EVENT(AcceptDropsChange);
    VZ_OLD_EVENT(MenubarUpdated, 153);
    VZ_EVENT(ZeroTimerEvent);
    VZ_EVENT(GraphicsSceneMouseMove);
    VZ_EVENT(GraphicsSceneMousePress);
    VZ_EVENT(GraphicsSceneMouseRelease);
    VZ_EVENT(GraphicsSceneMouseDoubleClick);
    VZ_EVENT(GraphicsSceneContextMenu);
    VZ_EVENT(GraphicsSceneHoverEnter);
    VZ_EVENT(GraphicsSceneHoverMove);
    VZ_EVENT(GraphicsSceneHoverLeave);
    VZ_EVENT(GraphicsSceneHelp);
    VZ_EVENT(GraphicsSceneDragEnter);
    VZ_EVENT(GraphicsSceneDragMove);
    VZ_EVENT(GraphicsSceneDragLeave);
    VZ_EVENT(GraphicsSceneDrop);
    VZ_EVENT(GraphicsSceneWheel);
    VZ_EVENT(KeyboardLayoutChange);
    VZ_EVENT(DynamicPropertyChange);
    VZ_EVENT(TabletEnterProximity);
    VZ_EVENT(TabletLeaveProximity);
    VZ_EVENT(NonClientAreaMouseMove);
    VZ_EVENT(NonClientAreaMouseButtonPress);
    VZ_EVENT(NonClientAreaMouseButtonRelease);
    VZ_EVENT(NonClientAreaMouseButtonDblClick);
    VZ_EVENT(MacSizeChange);
    VZ_EVENT(ContentsRectChange);
    VZ_EVENT(MacGLWindowChange);
    VZ_EVENT(FutureCallOut);
    VZ_EVENT(GraphicsSceneResize);
    VZ_EVENT(GraphicsSceneMove);
    VZ_EVENT(CursorChange);
    VZ_EVENT(ToolTipChange);
    VZ_EVENT(NetworkReplyUpdated);
    VZ_EVENT(GrabMouse);
    VZ_EVENT(UngrabMouse);
    VZ_EVENT(GrabKeyboard);
    VZ_EVENT(UngrabKeyboard);
    VZ_OLD_EVENT(CocoaRequestModal, 190);
    VZ_EVENT(MacGLClearDrawable);
    VZ_EVENT(StateMachineSignal);
    VZ_EVENT(StateMachineWrapped);
    VZ_EVENT(TouchBegin);
    VZ_EVENT(TouchUpdate);
    VZ_EVENT(TouchEnd);
    VZ_EVENT(NativeGesture);
    VZ_EVENT(RequestSoftwareInputPanel);
    VZ_EVENT(CloseSoftwareInputPanel);
    VZ_OLD_EVENT(UpdateSoftKeys, 201);
    VZ_EVENT(WinIdChange);
    VZ_EVENT(Gesture);
    VZ_EVENT(GestureOverride);
#undef VZ_OLD_EVENT
#undef VZ_EVENT
}

} // namespace

std::string const& event_type_name(int type)
{
    static std::mutex mutex;
    static std::map<int, std::string> names;
    std::lock_guard<std::mutex> lock(mutex);
    if (names.empty())
        fill_event_names(names);
    // std::map keeps references to its entries valid while others are added.
    return names[type];
}

std::string bytes_to_hex_text(std::string const& bytes)
{
    static char const digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3 + 16);
    for (char c : bytes) {
        unsigned char const byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 15];
        text += ' ';
    }
    text += "(" + std::to_string(bytes.size()) + ")";
    return text;
}

QString string_to_hex_text(QString const& text)
{
    return QString::fromStdString(bytes_to_hex_text(text.toLatin1().toStdString()));
}
