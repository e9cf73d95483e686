/*
 * Turns a mask of SourceLoss bits into one translated phrase for the user. A fixed table pairs
 * each bit with its text; the texts of the set bits are collected in table order, then joined with
 * commas and a final "and". Bits without a table row add nothing.
 */
#include "vantu/files/source_loss.h"

#include <QCoreApplication>
#include <QStringList>

QString source_loss_text(unsigned loss)
{
    struct Part
    {
        SourceLoss::Enum bit;
        char const* text;
    };
    // The macro only marks a text for the translation tools. The lookup happens in the loop below,
    // so the context "SourceLoss" has to be the same in both places.
    static Part const parts[] = {
        {SourceLoss::DEPTH, QT_TRANSLATE_NOOP("SourceLoss", "colour deeper than 8 bits")},
        {SourceLoss::MASKS, QT_TRANSLATE_NOOP("SourceLoss", "layer masks")},
        {SourceLoss::GROUPS, QT_TRANSLATE_NOOP("SourceLoss", "layer groups")},
        {SourceLoss::CLIPPING, QT_TRANSLATE_NOOP("SourceLoss", "clipped layers")},
        {SourceLoss::BLEND_MODES, QT_TRANSLATE_NOOP("SourceLoss", "blend modes drawn here as Normal")},
        {SourceLoss::OUTSIDE_CANVAS, QT_TRANSLATE_NOOP("SourceLoss", "layer pixels outside the canvas")},
        {SourceLoss::EXTRA_CHANNELS, QT_TRANSLATE_NOOP("SourceLoss", "extra channels")},
        {SourceLoss::LAYER_KINDS,
         QT_TRANSLATE_NOOP("SourceLoss", "text, adjustment or other special layers and layer effects")},
        {SourceLoss::RESOURCES,
         QT_TRANSLATE_NOOP("SourceLoss",
                           "layer comps, linked layers, a grey colour profile or other information")},
        {SourceLoss::PICTURE_INFO,
         QT_TRANSLATE_NOOP("SourceLoss", "picture information such as a background colour or EXIF data")},
        {SourceLoss::BLENDING, QT_TRANSLATE_NOOP("SourceLoss", "layer fill opacity or blending ranges")},
    };
    QStringList named;
    for (Part const& part : parts)
        if (loss & part.bit)
            named << QCoreApplication::translate("SourceLoss", part.text);
    // No text gives an empty string, one text comes back unchanged. This also keeps takeLast below
    // off an empty list.
    if (named.size() < 2)
        return named.join(QString());
    // MASKS | CLIPPING | EXTRA_CHANNELS gives "layer masks, clipped layers and extra channels".
    QString const last = named.takeLast();
    return QCoreApplication::translate("SourceLoss", "%1 and %2").arg(named.join(QStringLiteral(", ")), last);
}
