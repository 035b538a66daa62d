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
    const auto entry = cMap.constFind(key);
    if (entry == cMap.constEnd())
        return QVariant();
    return value(entry->first, entry->second);
}

void CommonPresets::setVal(Key key, const QVariant &value)
{
    const auto entry = cMap.constFind(key);
    if (entry == cMap.constEnd())
        return;
    setValue(entry->first, value);
    syncAndReport();
}

} // namespace vq
