/*
 * Typed access to installation-wide presets held under the name "common" in system scope: val and
 * setVal pass cMap and the key to the VqSettings helpers; there is no remove here.
 */
#include "config/commonpresets.h"

namespace vq {

const QMap<CommonPresets::Key, QPair<QString, QVariant>> CommonPresets::cMap = {
    {WhiteLabeled, {QStringLiteral("whiteLabeled"), QVariant(false)}},
    {DailyPasswordSalt, {QStringLiteral("Security/dailyPasswordSalt"), QVariant()}},
};

CommonPresets::CommonPresets(QObject *parent)
    : VqSettings(QStringLiteral("common"), SystemScope, parent)
{
}

QVariant CommonPresets::val(Key key) const
{
    return mappedValue(cMap, key);
}

void CommonPresets::setVal(Key key, const QVariant &value)
{
    setMappedValue(cMap, key, value);
}

} // namespace vq
