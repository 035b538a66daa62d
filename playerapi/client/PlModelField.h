#pragma once
// Field mechanics shared by every generated Player API model. A model field
// is three members (value, set flag, valid flag); the generated code calls
// these helpers once per field so that the rules live here only:
//
//   read   valid := the type's reader; set := valid and the value is not null
//   write  a scalar when its set flag is true, a list or map when it is not
//          empty, a nested model or enumeration when it answers isSet()
//   isSet  the same test as write

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <type_traits>

#include "PlHelpers.h"

namespace PlayerAPI {

namespace detail {
template<typename T> struct IsContainer : std::false_type {};
template<typename T> struct IsContainer<QList<T>> : std::true_type {};
template<typename K, typename T> struct IsContainer<QMap<K, T>> : std::true_type {};

template<typename T>
constexpr bool isModel = std::is_base_of_v<PlObject, T> || std::is_base_of_v<PlEnum, T>;
} // namespace detail

// Whether a field counts as set for isSet() and is written by asJsonObject().
template<typename T>
bool plFieldCounts(const T &value, bool setFlag)
{
    if constexpr (detail::isModel<T>)
        return value.isSet();
    else if constexpr (detail::IsContainer<T>::value)
        return !value.isEmpty();
    else
        return setFlag;
}

// Reads one field from a model's JSON object (a missing key reads as undefined).
template<typename T>
void plReadField(const QJsonObject &json, const QString &key, T &value, bool &setFlag, bool &validFlag)
{
    const QJsonValue jv = json.value(key);
    validFlag = fromJsonValue(value, jv);
    setFlag = !jv.isNull() && validFlag;
}

// Like plReadField, but a value that is no JSON object leaves the map and its
// flags untouched, and the flags of an object start true and take the AND of
// each member's outcome.
template<typename T>
void plReadFieldKeepFlags(const QJsonObject &json, const QString &key, QMap<QString, T> &value,
                          bool &setFlag, bool &validFlag)
{
    const QJsonValue jv = json.value(key);
    if (!jv.isObject())
        return;
    validFlag = true;
    setFlag = true;
    const QJsonObject members = jv.toObject();
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        T item{};
        validFlag = fromJsonValue(item, it.value()) && validFlag;
        setFlag = setFlag && !it.value().isNull() && validFlag;
        value.insert(it.key(), std::move(item));
    }
}

// Writes one field into a model's JSON object when it counts as set.
template<typename T>
void plWriteField(QJsonObject &json, const QString &key, const T &value, bool setFlag)
{
    if (plFieldCounts(value, setFlag))
        json.insert(key, toJsonValue(value));
}

} // namespace PlayerAPI
