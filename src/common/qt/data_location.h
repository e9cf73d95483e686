#pragma once

#include <QString>

// The per-user folders, without a trailing slash. The platform derives the data location from
// the organisation and application names, so ask only after both are set. None of them creates
// or checks anything.
QString GetDataLocation();
QString GetHomeLocation();
QString GetTempLocation();
QString GetPicturesLocation();

// The program's own file, absolute and without links. Not the toolkit's application path:
// started through the dynamic loader ("ld-linux-x86-64.so.2 program arguments", as
// self-contained bundles start their programs), /proc/self/exe, which the toolkit reads, is the
// loader; the file the process was started with is the program. Needs the application object
// where that file cannot be told.
QString GetProgramFilePath();

// The file the process was started with, absolute and without links, into path (PATH_MAX
// bytes); false where it cannot be told. Safe before the C library has set itself up.
bool resolve_started_file(char* path);

// The application's read-only defaults: the program's folder followed by "/../Resources",
// joined as text, not cleaned.
QString GetResourcesFolder();
// Two levels above the program's folder ("/../.."), joined as text.
QString GetBundleParentFolder();
