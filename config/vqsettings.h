#pragma once

#include <QLoggingCategory>
#include <QMap>
#include <QPair>
#include <QSettings>
#include <QString>
#include <QVariant>

Q_DECLARE_LOGGING_CATEGORY(lcVqSettings)

namespace vq {

// INI settings files of the box: user scope in <data>/ini/, system scope (the
// installation's presets) in <install>/presets/.
class VqSettings : public QSettings
{
public:
    enum Scope { UserScope = 0, SystemScope = 1 };

    VqSettings(const QString &fileName, QObject *parent);
    VqSettings(const QString &name, Scope scope, QObject *parent);

    // Hands the two directories to Qt for every later INI settings object of the process.
    static void init();
    static QSettings::Scope initQSettingsScope(Scope scope);

protected:
    // Writes pending changes to the file and reports a write that failed.
    void syncAndReport();

    // A settings file with a fixed set of keys maps each key to its key text and default
    // value. A key missing from the map reads as an invalid value and is never written.
    template<typename Key>
    QVariant mappedValue(const QMap<Key, QPair<QString, QVariant>> &map, Key key) const
    {
        const auto entry = map.constFind(key);
        if (entry == map.constEnd())
            return QVariant();
        return value(entry->first, entry->second);
    }

    template<typename Key>
    void setMappedValue(const QMap<Key, QPair<QString, QVariant>> &map, Key key, const QVariant &newValue)
    {
        const auto entry = map.constFind(key);
        if (entry == map.constEnd())
            return;
        setValue(entry->first, newValue);
        syncAndReport();
    }

    template<typename Key>
    void removeMapped(const QMap<Key, QPair<QString, QVariant>> &map, Key key)
    {
        const auto entry = map.constFind(key);
        if (entry == map.constEnd())
            return;
        QSettings::remove(entry->first);
        syncAndReport();
    }

private:
    static bool mPathsInitialized;
};

class AddonSettings : public VqSettings
{
    Q_OBJECT
public:
    explicit AddonSettings(const QString &fileName, QObject *parent = nullptr);
};

} // namespace vq
