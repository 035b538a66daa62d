/*
 * Builds the QVariantMap forms of the ZUB value types: the header's field tables expand into one
 * variantMap per type, each field converted by the fieldVariant overload that matches its type,
 * with nested lists becoming lists of maps.
 */
#include "stores/zubtypes.h"

namespace vq::zub {
namespace {

// Every field type used in the tables needs an overload here, or the expanded variantMap will not
// compile.
QVariant fieldVariant(int value) { return QVariant::fromValue(value); }
QVariant fieldVariant(unsigned long long value) { return QVariant::fromValue(value); }
QVariant fieldVariant(const QString &value) { return QVariant::fromValue(value); }
QVariant fieldVariant(const QDateTime &value) { return QVariant::fromValue(value); }
QVariant fieldVariant(const ZubMediaFileList &value) { return variantList(value); }
QVariant fieldVariant(const ZubElementList &value) { return variantList(value); }
QVariant fieldVariant(const ZubCategoryList &value) { return variantList(value); }
// Element values become one map keyed by name rather than a list.
QVariant fieldVariant(const ZubElementValueList &value) { return variantMapByName(value); }

} // namespace

#define VQ_ZUB_MAP_ENTRY(type, field) map.insert(QStringLiteral(#field), fieldVariant(value.field));
#define VQ_ZUB_DEFINE_MAP(Type, FIELDS)      \
    QVariantMap variantMap(const Type &value) \
    {                                         \
        QVariantMap map;                      \
        FIELDS(VQ_ZUB_MAP_ENTRY)              \
        return map;                           \
    }
VQ_ZUB_VALUE_TYPES(VQ_ZUB_DEFINE_MAP)
#undef VQ_ZUB_DEFINE_MAP
#undef VQ_ZUB_MAP_ENTRY

QVariantMap variantMapByName(const QList<ZubElementValue> &values)
{
    // A later value with the same name overwrites the earlier entry.
    QVariantMap map;
    for (const ZubElementValue &value : values)
        map.insert(value.name, variantMap(value));
    return map;
}

} // namespace vq::zub
