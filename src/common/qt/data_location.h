#pragma once

#include <QString>

// The per-user folders, without a trailing slash. The platform derives the data location from
// the organisation and application names, so ask only after both are set. None of them creates
// or checks anything.
QString GetDataLocation();
QString GetHomeLocation();
QString GetTempLocation();
QString GetPicturesLocation();

// The application's read-only defaults: the application folder followed by "/../Resources",
// joined as text, not cleaned. Needs the application object.
QString GetResourcesFolder();
// Two levels above the application folder ("/../.."), joined as text.
QString GetBundleParentFolder();
