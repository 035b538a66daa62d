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

#include <optional>
#include <type_traits>

#include "PlHelpers.h"
#include "PlJsonWriter.h"

namespace PlayerAPI {

namespace detail {
template<typename T> struct IsContainer : std::false_type {};
template<typename T> struct IsContainer<QList<T>> : std::true_type {};
template<typename K, typename T> struct IsContainer<QMap<K, T>> : std::true_type {};

template<typename T>
constexpr bool isModel = std::is_base_of_v<PlObject, T> || std::is_base_of_v<PlEnum, T>;

template<typename T, typename = void> struct HasWriteJson : std::false_type {};
template<typename T>
struct HasWriteJson<T, std::void_t<decltype(std::declval<const T &>().writeJson(std::declval<PlJsonWriter &>()))>>
    : std::true_type {};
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

// The values of a model's keys in a JSON object, found in one pass over the
// object's members (a lookup per key costs a search each): values[i] becomes
// the member named keys[i] and stays empty when there is none. Keys in the
// order the object keeps its members (ascending) take the fast way; any order
// is right.
void plMemberValues(const QJsonObject &json, const QLatin1String *keys, int count,
                    std::optional<QJsonValue> *values);

// The value a field reads: its member's value, undefined for a missing key.
inline const QJsonValue &plMemberValue(const std::optional<QJsonValue> &member)
{
    static const QJsonValue undefined(QJsonValue::Undefined);
    return member ? *member : undefined;
}

// Reads one field from the value its key has in the model's JSON object
// (undefined for a missing key).
template<typename T>
void plReadField(const QJsonValue &jv, T &value, bool &setFlag, bool &validFlag)
{
    validFlag = fromJsonValue(value, jv);
    setFlag = !jv.isNull() && validFlag;
}

// Like plReadField, but a value that is no JSON object leaves the map and its
// flags untouched, and the flags of an object start true and take the AND of
// each member's outcome.
template<typename T>
void plReadFieldKeepFlags(const QJsonValue &jv, QMap<QString, T> &value, bool &setFlag, bool &validFlag)
{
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

// Writers of indented JSON text straight from the values, giving the text that
// QJsonDocument writes for their toJsonValue() (see PlJsonWriter.h).
inline void plWriteJson(PlJsonWriter &out, const QString &value) { out.value(value); }
inline void plWriteJson(PlJsonWriter &out, const int &value) { out.value(qint64(value)); }
inline void plWriteJson(PlJsonWriter &out, const qint64 &value) { out.value(value); }
inline void plWriteJson(PlJsonWriter &out, const double &value) { out.value(value); }
inline void plWriteJson(PlJsonWriter &out, const bool &value) { out.value(value); }
inline void plWriteJson(PlJsonWriter &out, const QDateTime &value) { out.value(dateTimeToText(value)); }
inline void plWriteJson(PlJsonWriter &out, const QByteArray &value) { out.value(QString::fromLatin1(value.toBase64())); }
inline void plWriteJson(PlJsonWriter &out, const QJsonValue &value) { out.value(value); }

template<typename T>
std::enable_if_t<detail::isModel<T>> plWriteJson(PlJsonWriter &out, const T &value)
{
    if constexpr (detail::HasWriteJson<T>::value)
        value.writeJson(out);
    else if constexpr (std::is_base_of_v<PlEnum, T>)
        out.value(value.asJsonValue());
    else
        out.value(QJsonValue(value.asJsonObject()));
}

template<typename T>
void plWriteJson(PlJsonWriter &out, const QList<T> &values)
{
    out.beginArray();
    for (const T &value : values)
        plWriteJson(out, value);
    out.endArray();
}

template<typename T>
void plWriteJson(PlJsonWriter &out, const QMap<QString, T> &values)
{
    out.beginObject();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        out.key(it.key());
        plWriteJson(out, it.value());
    }
    out.endObject();
}

// Writes one field as a member when it counts as set (as plWriteField does).
template<typename T>
void plWriteFieldJson(PlJsonWriter &out, QLatin1String key, const T &value, bool setFlag)
{
    if (plFieldCounts(value, setFlag)) {
        out.key(key);
        plWriteJson(out, value);
    }
}

// The indented JSON text of a list body: the text of
// QJsonDocument(toJsonValue(values).toArray()).toJson(QJsonDocument::Indented).
template<typename T>
QString toIndentedJson(const QList<T> &values)
{
    PlJsonWriter out;
    plWriteJson(out, values);
    return QString::fromUtf8(out.text());
}

} // namespace PlayerAPI
