#pragma once

// Small conversions between toolkit values and the engine's, plus a few file and debug
// chores. Nothing here includes a QtWidgets header; see qt_widget_helpers.h for those.

#include <QByteArray>
#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <string>

class QIODevice;

// True when the calling thread is the application object's thread; false when there
// is no application object.
bool is_gui_thread();

// Packed colour: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
QColor color_from_rgba32(uint32_t rgba);
// Colour bytes are divided by alpha (factor 255 / alpha, truncated); alpha 0 gives an
// invalid QColor.
QColor color_from_premultiplied_rgba32(uint32_t rgba);
uint32_t color_to_rgba32(QColor const& color);

// Compare in the HSL model when either colour is HSL, else in HSV when either is HSV,
// else in RGB. Alpha is never compared.
bool colors_equal_ignoring_alpha(QColor const& a, QColor const& b);
bool colors_equal_ignoring_alpha_f(QColor const& a, QColor const& b);

// Readers that return the default when the toolkit reports a failed conversion.
float variant_to_float(QVariant const& value, float def);
int variant_to_int(QVariant const& value, int def);
float string_to_float(QString const& text, float def);
int string_to_int(QString const& text, int def);
// "1", "t", "true" are true and "0", "f", "false" false (letters in any case); anything
// else, blanks included, gives the default.
bool string_to_bool(QString const& text, bool def);

// Keeps the point within the rectangle's inclusive edges.
QPointF clamp_point_to_rect(QPointF const& point, QRect const& rect);
QPoint clamp_point_to_rect(QPoint const& point, QRect const& rect);

// Copies the folder tree; never overwrites: an existing target file ends the copy with
// false, leaving what was copied before it.
bool copy_directory(QString const& source, QString const& target);

// A transparent pixmap with the text drawn in the colour.
QPixmap make_text_pixmap(int width, int height, int alignment_flags, QString const& text,
                         QColor const& color);

// Reads what the device holds, up to max bytes. A device holding more sets *tooLarge (when
// given) and gives a null array. Memory grows with what is read, never with the cap: a small
// file under a large cap costs only its own size.
QByteArray read_at_most(QIODevice& device, qint64 max, bool* tooLarge = nullptr);

// Text files in UTF-8, whatever the process locale.
QString read_text_file_or_empty(QString const& path);
bool write_text_file(QString const& text, QString const& path);

// "QEvent::<Name>" of an event type; an unknown type gives an empty string.
std::string const& event_type_name(int type);

// Each byte as two upper-case hex digits and a blank, then the count in parentheses:
// "abc" gives "61 62 63 (3)".
std::string bytes_to_hex_text(std::string const& bytes);
QString string_to_hex_text(QString const& text);
