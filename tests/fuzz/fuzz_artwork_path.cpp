// An editable stroke: any bytes as a layer element, its path and box editors read as the
// first open step reads them (shape checked before the document is built).
#include "fuzz_artwork_support.h"

#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor_path.h"

#include <QDomDocument>
#include <QXmlStreamReader>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vz_fuzz_artwork::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    QByteArray const xml(reinterpret_cast<char const*>(data), static_cast<int>(size));
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (!reader.atEnd()) {
        QXmlStreamReader::TokenType const token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > 16)
            return 0;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    QDomDocument document;
    if (reader.hasError() || !document.setContent(xml))
        return 0;
    CanvasCore& core = vz_fuzz_artwork::Core().GetCore();
    ArtworkFile file(&core.Painter());
    // A whole description holds its strokes in layer elements; a bare fragment is one.
    QDomElement root = document.documentElement();
    QDomElement layers = root.firstChildElement("layers");
    QDomElement layer = layers.isNull() ? root : layers.firstChildElement();
    for (; !layer.isNull(); layer = layer.nextSiblingElement()) {
        EditorPath path(nullptr);
        BoundingBoxEditor box(core.Painter().GetMouseGui(), core.Painter().GetViewport());
        try {
            file.ReadEditorPathElement(path, layer.firstChildElement("path"));
        } catch (std::runtime_error const&) {}
        ArtworkFile::ReadBoundingBoxEditorElement(box, layer.firstChildElement("bboxeditor"));
        if (layers.isNull())
            break;
    }
    return 0;
}
