/*
 * Typed access to this box's own settings, held by VqSettings under the name "box" in user scope.
 * Each Key is looked up in cMap for its key text and default, and val, setVal and remove pass that
 * table and the key on to the base-class helpers, so a new setting needs both an enum entry and a
 * cMap row.
 */
#include "config/boxsettings.h"

namespace vq {

// AudioVolume (100) and Language ("en_US") are the only keys here with a non-null default.
const QMap<BoxSettings::Key, QPair<QString, QVariant>> BoxSettings::cMap = {
    {AudioDevice, {QStringLiteral("AudioSettings/device"), QVariant()}},
    {AudioPort, {QStringLiteral("AudioSettings/port"), QVariant()}},
    {AudioProfile, {QStringLiteral("AudioSettings/profile"), QVariant()}},
    {AudioSink, {QStringLiteral("AudioSettings/sink"), QVariant()}},
    {AudioVolume, {QStringLiteral("AudioSettings/volume"), QVariant(100)}},
    {KeyboardLayout, {QStringLiteral("KeyboardLayout/layout"), QVariant()}},
    {KeyboardVariant, {QStringLiteral("KeyboardLayout/variant"), QVariant()}},
    {Language, {QStringLiteral("Language/lang"), QVariant(QStringLiteral("en_US"))}},
    {NetworkMode, {QStringLiteral("NetworkSettings/networkMode"), QVariant(QStringLiteral("OS"))}},
    {DailyPasswordSalt, {QStringLiteral("Security/dailyPasswordSalt"), QVariant()}},
};

BoxSettings::BoxSettings(QObject *parent)
    : VqSettings(QStringLiteral("box"), UserScope, parent)
{
}

QVariant BoxSettings::val(Key key) const
{
    return mappedValue(cMap, key);
}

void BoxSettings::setVal(Key key, const QVariant &value)
{
    setMappedValue(cMap, key, value);
}

void BoxSettings::remove(Key key)
{
    removeMapped(cMap, key);
}

} // namespace vq
