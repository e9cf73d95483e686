#pragma once

// The bytes of a brush preset file as the presets panel writes it: a preview PNG carrying
// the preset record in its text chunk.
#include "vantu/files/metadata_handler.h"
#include "vantu/qt/panels/brush_presets/brush_preset.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

namespace vz_test {

inline QByteArray preset_file_bytes(QString const& record, QColor const& colour = Qt::darkCyan)
{
    register_png_comment_handler();
    QImage preview(32, 32, QImage::Format_ARGB32);
    preview.fill(colour);
    BrushPreset preset;
    preset.SetName("p");
    preset.SetRecord(record);
    preset.SetPreview(QPixmap::fromImage(preview));
    QTemporaryDir dir;
    QString const path = dir.path() + "/p.png";
    if (!preset.Save(path))
        return QByteArray();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace vz_test
