#pragma once
#include <QString>

namespace vz_test {
// Points QSettings at a fresh temporary folder so tests never touch the user's settings.
void PrepareTestEnvironment();
// A per-process scratch folder under the build tree (or the system temp folder).
QString ScratchDir();
} // namespace vz_test
