#pragma once

#include <QSettings>
#include <QVariant>

// The settings store of the application's organisation and application names. Reads take
// their default from SettingsDefaults: a stored value wins, then the table's default for
// the current group and key, then the caller's.
class Settings : public QSettings
{
public:
    explicit Settings(QObject* parent = nullptr);
    ~Settings() override;

    // Hides QSettings::value.
    QVariant value(QString const& key, QVariant const& defaultValue = QVariant()) const;
};
