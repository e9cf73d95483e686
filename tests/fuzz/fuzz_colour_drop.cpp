// A colour dropped on a colour button from another program: any bytes as the colour MIME
// payload, through the button's drag test and drop.
#include "fuzz_gui_support.h"
#include "vantu/qt/panels/color_button.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    vz_fuzz_gui::StartApplication<QApplication>(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    ColorButton button;
    button.SetColor(QColor(1, 2, 3));
    QMimeData mime;
    mime.setData("application/x-color",
                 QByteArray(reinterpret_cast<char const*>(data), static_cast<int>(size)));
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &enter);
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &drop);
    // Whatever arrived, the button holds a valid colour.
    if (!button.GetColor().isValid())
        std::abort();
    return 0;
}
