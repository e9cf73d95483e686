#include "common/qt/settings.h"

#include "common/qt/settings_defaults.h"

Settings::Settings(QObject* parent)
    : QSettings(parent)
{}

Settings::~Settings() = default;

QVariant Settings::value(QString const& key, QVariant const& defaultValue) const
{
    const QString tableDefault = SettingsDefaults::GetInstance()->Get(group(), key);
    if (!tableDefault.isEmpty())
        return QSettings::value(key, QVariant(tableDefault));
    return QSettings::value(key, defaultValue);
}
