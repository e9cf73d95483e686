#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace vz_test {

QString ScratchDir()
{
    // A static object, not a leaked pointer: its destructor removes the folder when the
    // process ends, so test runs leave nothing in the temporary folder.
    static QTemporaryDir dir([] {
        QString base = qEnvironmentVariable("VZ_TEST_TMP");
        if (base.isEmpty())
            base = QDir::tempPath();
        QDir().mkpath(base);
        return base + "/vz-XXXXXX";
    }());
    return dir.path();
}

void PrepareTestEnvironment()
{
    const QString settings = ScratchDir() + "/settings";
    QDir().mkpath(settings);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, settings + "/system");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("VantuTest");
    QCoreApplication::setApplicationName("VantuZezuverTest");
}

} // namespace vz_test
