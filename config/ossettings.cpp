/*
 * Supplies the os settings object with its table of ini key names and defaults, and with boolean
 * accessors over it. Every read goes through val and every write through setVal, each handing cMap
 * and the key to the VqSettings base.
 */
#include "config/ossettings.h"

namespace vq {

// A new Key needs a row here, because val and setVal find its name and default only through this
// map. Network changes default to false; the other five default to true.
const QMap<OsSettings::Key, QPair<QString, QVariant>> OsSettings::cMap = {
    {SystemCanChangePw, {QStringLiteral("systemCanChangePw"), QVariant(true)}},
    {SystemCanChangeHostname, {QStringLiteral("systemCanChangeHostname"), QVariant(true)}},
    {SystemCanChangeNetworkSettings, {QStringLiteral("systemCanChangeNetworkSettings"), QVariant(false)}},
    {SystemCanChangeAudioSettings, {QStringLiteral("systemCanChangeAudioSettings"), QVariant(true)}},
    {SystemCanChangeKeyboardSettings, {QStringLiteral("systemCanChangeKeyboardSettings"), QVariant(true)}},
    {SystemCanChangeDateTimeSettings, {QStringLiteral("systemCanChangeDateTimeSettings"), QVariant(true)}},
};

OsSettings::OsSettings(QObject *parent)
    : VqSettings(QStringLiteral("os"), SystemScope, parent)
{
}

QVariant OsSettings::val(Key key) const
{
    return mappedValue(cMap, key);
}

void OsSettings::setVal(Key key, const QVariant &value)
{
    setMappedValue(cMap, key, value);
}

// Each getter converts the stored value with QVariant::toBool.
bool OsSettings::systemCanChangePw() const { return val(SystemCanChangePw).toBool(); }
bool OsSettings::systemCanChangeHostname() const { return val(SystemCanChangeHostname).toBool(); }
bool OsSettings::systemCanChangeNetworkSettings() const { return val(SystemCanChangeNetworkSettings).toBool(); }
bool OsSettings::systemCanChangeAudioSettings() const { return val(SystemCanChangeAudioSettings).toBool(); }
bool OsSettings::systemCanChangeKeyboardSettings() const { return val(SystemCanChangeKeyboardSettings).toBool(); }
bool OsSettings::systemCanChangeDateTimeSettings() const { return val(SystemCanChangeDateTimeSettings).toBool(); }

} // namespace vq
