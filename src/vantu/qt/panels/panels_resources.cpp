#include "vantu/qt/panels/panels_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares its function in the enclosing namespace: keep it global.
void init_panels_resources()
{
    Q_INIT_RESOURCE(panels_resources);
}
