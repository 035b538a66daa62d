#pragma once

#include "config/vqsettings.h"

#include <QMap>
#include <QPair>
#include <QVariant>

namespace vq {

// box.ini: the settings of this box (user scope).
class BoxSettings : public VqSettings
{
    Q_OBJECT
public:
    enum Key {
        AudioDevice,
        AudioPort,
        AudioProfile,
        AudioSink,
        AudioVolume,
        KeyboardLayout,
        KeyboardVariant,
        Language,
        NetworkMode,
        DailyPasswordSalt,
    };
    Q_ENUM(Key)

    explicit BoxSettings(QObject *parent = nullptr);

    Q_INVOKABLE QVariant val(vq::BoxSettings::Key key) const;
    Q_INVOKABLE void setVal(vq::BoxSettings::Key key, const QVariant &value);
    Q_INVOKABLE void remove(vq::BoxSettings::Key key);

    // Key to (key text, default value).
    static const QMap<Key, QPair<QString, QVariant>> cMap;
};

} // namespace vq
