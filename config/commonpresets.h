/*
 * Q_ENUM registers Key with the meta-object system and val and setVal are Q_INVOKABLE, so both can
 * be reached through it as well as from C++.
 */
#pragma once

#include "config/vqsettings.h"

#include <QMap>
#include <QPair>
#include <QVariant>

namespace vq {

// common.ini: presets shared by the installation (system scope).
class CommonPresets : public VqSettings
{
    Q_OBJECT
public:
    enum Key {
        WhiteLabeled,
        DailyPasswordSalt,
    };
    Q_ENUM(Key)

    explicit CommonPresets(QObject *parent = nullptr);

    Q_INVOKABLE QVariant val(vq::CommonPresets::Key key) const;
    Q_INVOKABLE void setVal(vq::CommonPresets::Key key, const QVariant &value);

    // DailyPasswordSalt uses the same key text as in BoxSettings, but here it is kept in the
    // common file.
    static const QMap<Key, QPair<QString, QVariant>> cMap;
};

} // namespace vq
