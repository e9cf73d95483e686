/*
 * Registers the compiled-in pictures; the macro must be used outside any namespace.
 */
#include "vantu/qt/dialogs/dialogs_resources.h"

#include <QtGlobal>

void init_dialogs_resources()
{
    Q_INIT_RESOURCE(dialogs_resources);
}
