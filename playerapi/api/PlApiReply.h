#pragma once
// How a result object reads the body of an answer into its members, one
// function per kind of result. Shared by every generated result class; no
// function reports success: what was read shows in the members' own flags.

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include "PlHelpers.h"

namespace PlayerAPI {
namespace PlReplyBody {

// An object model or a problem-details body: the model's JSON-text constructor.
template<typename Model>
void readObject(Model &target, const QByteArray &body)
{
    target = Model(QString::fromUtf8(body));
}

// An enumeration model read from the whole text, bare or in double quotes.
template<typename Enum>
void readEnum(Enum &target, const QByteArray &body)
{
    Enum value;
    value.fromJson(QString::fromUtf8(body));
    target = value;
}

// A list of object models: one element per element of the top-level array,
// appended whether or not it was an object.
template<typename Model>
void readObjectList(QList<Model> &target, const QByteArray &body)
{
    const QJsonArray array = QJsonDocument::fromJson(body).array();
    for (const QJsonValue &element : array) {
        Model item;
        fromJsonValue(item, element);
        target.append(item);
    }
}

// A list of texts, read like a list of models: each element through the
// text reader; what it refuses stays empty.
inline void readTextList(QList<QString> &target, const QByteArray &body)
{
    readObjectList(target, body);
}

// A map of enumeration models, keys in ascending order.
template<typename Enum>
void readEnumMap(QMap<QString, Enum> &target, const QByteArray &body)
{
    const QVariantMap map = QJsonDocument::fromJson(body).object().toVariantMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        Enum item;
        fromJsonValue(item, QJsonValue::fromVariant(it.value()));
        target.insert(it.key(), item);
    }
}

// A text: one pair of enclosing double quotes removed.
inline void readText(QString &target, const QByteArray &body)
{
    fromStringValue(fromPrimitiveResponse(body), target);
}

// A truth value: false for empty text, "0" and "false" in any case, true
// otherwise; surrounding white space (a final line feed) does not count.
inline void readBool(bool &target, const QByteArray &body)
{
    fromStringValue(fromPrimitiveResponse(body.trimmed()).trimmed(), target);
}

// A date-time in the process-wide format; empty or invalid text leaves it null.
inline void readDateTime(QDateTime &target, const QByteArray &body)
{
    fromStringValue(fromPrimitiveResponse(body), target);
}

} // namespace PlReplyBody
} // namespace PlayerAPI
