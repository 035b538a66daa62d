#pragma once

// Plain value types that carry rows of the ZUB store out of ZubHandler, and their
// variant forms. Each type is one field table below; the struct and its QVariantMap
// form are both made from it, so a field is added in one place. Every field starts
// value-initialised: 0, a null text, an invalid date-time, an empty list.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

struct ZubMediaFile;
struct ZubElementValue;
struct ZubElement;
struct ZubCategory;

using ZubMediaFileList = QList<ZubMediaFile>;
using ZubElementValueList = QList<ZubElementValue>;
using ZubElementList = QList<ZubElement>;
using ZubCategoryList = QList<ZubCategory>;

// F(type, field): the field's name is also its key in the map form.
#define VQ_ZUB_MEDIA_FILE_FIELDS(F) \
    F(int, id)                      \
    F(QString, name)                \
    F(QString, extension)           \
    F(int, crc)                     \
    F(unsigned long long, sizeBytes) \
    F(QString, downloadUrl)         \
    F(QString, directory)           \
    F(int, zubCategoryId)           \
    F(QString, zubElementGuid)      \
    F(QDateTime, lastModified)

#define VQ_ZUB_ELEMENT_VALUE_FIELDS(F) \
    F(int, id)                         \
    F(QString, name)                   \
    F(QString, value)

#define VQ_ZUB_ELEMENT_FIELDS(F)               \
    F(QString, guid)                           \
    F(QString, externalId)                     \
    F(QString, name)                           \
    F(QDateTime, lastModified)                 \
    F(ZubElementValueList, elementValues)      \
    F(ZubMediaFileList, mediaFiles)

#define VQ_ZUB_CATEGORY_FIELDS(F) \
    F(int, id)                    \
    F(int, parentCategoryId)      \
    F(QString, externalId)        \
    F(QString, name)              \
    F(QDateTime, lastModified)    \
    F(ZubMediaFileList, mediaFiles)

#define VQ_ZUB_VIEW_RESULT_FIELDS(F)          \
    F(int, id)                                \
    F(QString, boxId)                         \
    F(QString, dataSourceKey)                 \
    F(int, spotInstanceId)                    \
    F(QString, pluginInstanceDisplayName)     \
    F(QString, pluginContainerGuid)           \
    F(QString, pluginContainerShortName)      \
    F(QDateTime, lastModifiedUtc)             \
    F(ZubCategoryList, categories)            \
    F(ZubElementList, elements)               \
    F(ZubMediaFileList, mediaFiles)

// The family: T(type, field table), in dependency order.
#define VQ_ZUB_VALUE_TYPES(T)                          \
    T(ZubMediaFile, VQ_ZUB_MEDIA_FILE_FIELDS)          \
    T(ZubElementValue, VQ_ZUB_ELEMENT_VALUE_FIELDS)    \
    T(ZubElement, VQ_ZUB_ELEMENT_FIELDS)               \
    T(ZubCategory, VQ_ZUB_CATEGORY_FIELDS)             \
    T(ZubViewResult, VQ_ZUB_VIEW_RESULT_FIELDS)

#define VQ_ZUB_DECLARE_FIELD(type, field) type field{};
#define VQ_ZUB_DECLARE_TYPE(Type, FIELDS) \
    struct Type                           \
    {                                     \
        FIELDS(VQ_ZUB_DECLARE_FIELD)      \
    };
VQ_ZUB_VALUE_TYPES(VQ_ZUB_DECLARE_TYPE)
#undef VQ_ZUB_DECLARE_TYPE
#undef VQ_ZUB_DECLARE_FIELD

namespace vq::zub {

// One map per value: every field under its name, in a variant of the field's own type;
// nested lists through their list forms.
#define VQ_ZUB_DECLARE_MAP(Type, FIELDS) QVariantMap variantMap(const Type &value);
VQ_ZUB_VALUE_TYPES(VQ_ZUB_DECLARE_MAP)
#undef VQ_ZUB_DECLARE_MAP

// A list of values: one map per value, in list order.
template<typename T>
QVariantList variantList(const QList<T> &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const T &value : values)
        list.append(variantMap(value));
    return list;
}

// Element values keyed by name; a later value replaces an earlier one of the same name.
QVariantMap variantMapByName(const QList<ZubElementValue> &values);

} // namespace vq::zub
