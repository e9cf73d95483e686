#pragma once

// Reading a layered PSD file (the two steps behind PsdFile's open). The layers' channels are
// decoded by the record code a layer at a time; the image library reads only a file whose
// layers hold no pixels, for its merged picture. Failures throw std::runtime_error with a
// translated message.

#include "vantu/files/psd_file.h"

#include <QByteArray>
#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>

class PainterQtInterface;

bool ping_psd_file(QString const& path, unsigned size[2]);
std::shared_ptr<PsdDocument> read_psd_file(QString const& path, DecodeProgress const& progress = {},
                                           DecodeStop const* stop = nullptr);
// Decodes and checks everything, before anything the size of the pictures is spent on a file
// the memory check refuses; the artwork is not touched. progress: each layer decoded.
// stop, when requested, ends the read with DecodeCancelled.
std::shared_ptr<PsdDocument> read_psd_bytes(QByteArray const& bytes, DecodeProgress const& progress = {},
                                            DecodeStop const* stop = nullptr);
bool apply_psd_document(PainterQtInterface* painter, PsdDocument& document);
// Called, when set, on the reading thread once a PSD's layers are decoded and before they are
// composed (tests hold a read there).
extern std::function<void()> g_psd_compose_hook;
QPixmap read_psd_preview(QString const& path);
