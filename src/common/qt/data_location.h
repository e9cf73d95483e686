#pragma once

#include <QString>

// The per-user folders, without a trailing slash. The platform derives the data location from
// the organisation and application names, so ask only after both are set. None of them creates
// or checks anything.
QString GetDataLocation();
QString GetHomeLocation();
QString GetTempLocation();
QString GetPicturesLocation();
