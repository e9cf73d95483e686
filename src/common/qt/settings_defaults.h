#pragma once

#include <QString>

#include <string>
#include <unordered_map>

// The one table of settings defaults, keyed by group, "/" and key, values as text.
// Built on first use and never changed, so concurrent readers are safe.
class SettingsDefaults
{
public:
    static SettingsDefaults* GetInstance();

    // The default for group + "/" + key, or an empty string when the table has none.
    QString Get(QString const& group, QString const& key) const;

private:
    SettingsDefaults();

    std::unordered_map<std::string, std::string> mDefaults;
};
