/*
 * Declares typed access to the os settings group: an enum naming each setting, invokable val and
 * setVal taking that enum, and one boolean getter per setting.
 */
#pragma once

#include "config/vqsettings.h"

#include <QMap>
#include <QPair>
#include <QVariant>

namespace vq {

// os.ini: which system settings the box's user interface may change (system scope).
class OsSettings : public VqSettings
{
    Q_OBJECT
public:
    enum Key {
        SystemCanChangePw,
        SystemCanChangeHostname,
        SystemCanChangeNetworkSettings,
        SystemCanChangeAudioSettings,
        SystemCanChangeKeyboardSettings,
        SystemCanChangeDateTimeSettings,
    };
    // Registers the enum with the meta-object system so QML and the invokable methods can use it.
    Q_ENUM(Key)

    explicit OsSettings(QObject *parent = nullptr);

    // The fully qualified type lets the meta-object system match the parameter.
    Q_INVOKABLE QVariant val(vq::OsSettings::Key key) const;
    Q_INVOKABLE void setVal(vq::OsSettings::Key key, const QVariant &value);

    bool systemCanChangePw() const;
    bool systemCanChangeHostname() const;
    bool systemCanChangeNetworkSettings() const;
    bool systemCanChangeAudioSettings() const;
    bool systemCanChangeKeyboardSettings() const;
    bool systemCanChangeDateTimeSettings() const;

    static const QMap<Key, QPair<QString, QVariant>> cMap;
};

} // namespace vq
