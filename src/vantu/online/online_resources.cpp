/*
 * Registers the compiled-in resource collection online_resources with Qt's resource system.
 */
#include "vantu/online/online_resources.h"

#include <QtGlobal>

void init_online_resources()
{
    Q_INIT_RESOURCE(online_resources);
}
