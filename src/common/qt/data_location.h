#pragma once

#include <QString>

// The writable per-user application data folder, without a trailing slash. The platform
// derives it from the organisation and application names, so ask only after both are set.
QString GetDataLocation();
