#pragma once
// The one place where Player API values become text or JSON and back.
//
// Readers (fromStringValue, fromJsonValue) take the target by reference,
// return whether they took a value and never throw; a reader that refuses a
// value leaves its target as it was (date readers excepted, see the .cpp).
// Writers (toStringValue, toJsonValue) never fail.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QVersionNumber>

#include "PlEnum.h"
#include "PlHttpFileElement.h"
#include "PlObject.h"

namespace PlayerAPI {

// Process-wide date-time format: a format text, or a Qt::DateFormat, or
// (neither set) Qt::ISODate. Created on first use, never freed.
class PlSerializerSettings
{
public:
    static PlSerializerSettings *instance();

    bool customFormatSet = false;
    QString customFormat;
    bool formatEnumSet = false;
    Qt::DateFormat formatEnum = Qt::ISODate;
};

QString apiVersionString();
QVersionNumber apiVersion();

// Accept the format only when the current time written with it reads back as
// a valid date-time; an accepted format replaces the other kind.
bool setDateTimeFormat(const QString &format);
bool setDateTimeFormat(const Qt::DateFormat &format);

// Date-time text in the process-wide format, and its parser.
QString dateTimeToText(const QDateTime &value);
QDateTime dateTimeFromText(const QString &text);

// Text of path, query and header values and of plain-text bodies.
QString toStringValue(const QString &value);
QString toStringValue(const QByteArray &value);
QString toStringValue(const QDate &value);
QString toStringValue(const QDateTime &value);
QString toStringValue(const int &value);
QString toStringValue(const qint64 &value);
QString toStringValue(const bool &value);
QString toStringValue(const float &value);
QString toStringValue(const double &value);
QString toStringValue(const PlObject &value);
QString toStringValue(const PlEnum &value);
QString toStringValue(const PlHttpFileElement &value);
QString toStringValue(const QJsonObject &value);
QString toStringValue(const QJsonArray &value);
QString toStringValue(const QJsonValue &value);

QJsonValue toJsonValue(const QString &value);
QJsonValue toJsonValue(const int &value);
QJsonValue toJsonValue(const qint64 &value);
QJsonValue toJsonValue(const double &value);
QJsonValue toJsonValue(const float &value);
QJsonValue toJsonValue(const bool &value);
QJsonValue toJsonValue(const QDateTime &value);
QJsonValue toJsonValue(const QDate &value);
QJsonValue toJsonValue(const QByteArray &value);
QJsonValue toJsonValue(const PlObject &value);
QJsonValue toJsonValue(const PlEnum &value);
QJsonValue toJsonValue(const PlHttpFileElement &value);
QJsonValue toJsonValue(const QJsonValue &value);

bool fromStringValue(const QString &text, QString &value);
bool fromStringValue(const QString &text, int &value);
bool fromStringValue(const QString &text, qint64 &value);
bool fromStringValue(const QString &text, float &value);
bool fromStringValue(const QString &text, double &value);
bool fromStringValue(const QString &text, bool &value);
bool fromStringValue(const QString &text, QByteArray &value);
bool fromStringValue(const QString &text, QDate &value);
bool fromStringValue(const QString &text, QDateTime &value);
bool fromStringValue(const QString &text, PlEnum &value);
bool fromStringValue(const QString &text, PlObject &value);
bool fromStringValue(const QString &text, PlHttpFileElement &value);

bool fromJsonValue(QString &value, const QJsonValue &json);
bool fromJsonValue(int &value, const QJsonValue &json);
bool fromJsonValue(qint64 &value, const QJsonValue &json);
bool fromJsonValue(bool &value, const QJsonValue &json);
bool fromJsonValue(float &value, const QJsonValue &json);
bool fromJsonValue(double &value, const QJsonValue &json);
bool fromJsonValue(QDateTime &value, const QJsonValue &json);
bool fromJsonValue(QDate &value, const QJsonValue &json);
bool fromJsonValue(QByteArray &value, const QJsonValue &json);
bool fromJsonValue(PlObject &value, const QJsonValue &json);
bool fromJsonValue(PlEnum &value, const QJsonValue &json);
bool fromJsonValue(PlHttpFileElement &value, const QJsonValue &json);
bool fromJsonValue(QJsonValue &value, const QJsonValue &json);

// Lists and maps (string keys) of any of the types above, models included.
template<typename T> QJsonValue toJsonValue(const QList<T> &values);
template<typename T> QJsonValue toJsonValue(const QMap<QString, T> &values);
template<typename T> bool fromJsonValue(QList<T> &values, const QJsonValue &json);
template<typename T> bool fromJsonValue(QMap<QString, T> &values, const QJsonValue &json);

template<typename T>
QJsonValue toJsonValue(const QList<T> &values)
{
    QJsonArray array;
    for (const T &value : values)
        array.append(toJsonValue(value));
    return array;
}

template<typename T>
QJsonValue toJsonValue(const QMap<QString, T> &values)
{
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), toJsonValue(it.value()));
    return object;
}

// Appends one element per array element, read or not; the list is not
// cleared first. True when every element was read (and for an empty array).
template<typename T>
bool fromJsonValue(QList<T> &values, const QJsonValue &json)
{
    if (!json.isArray())
        return false;
    const QJsonArray array = json.toArray();
    values.reserve(values.size() + array.size());
    bool ok = true;
    for (const QJsonValue &element : array) {
        // Read in place: a new element, appended whether or not it was read.
        ok = fromJsonValue(values.emplaceBack(), element) && ok;
    }
    return ok;
}

// Inserts one entry per member in ascending key order, replacing entries of
// the same key; the map is not cleared first.
template<typename T>
bool fromJsonValue(QMap<QString, T> &values, const QJsonValue &json)
{
    if (!json.isObject())
        return false;
    const QJsonObject object = json.toObject();
    bool ok = true;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        T item{};
        ok = fromJsonValue(item, it.value()) && ok;
        values.insert(it.key(), std::move(item));
    }
    return ok;
}

// Text of a request or response body for a debug log line: JSON with the
// values of every member whose name holds "token", "signature", "password",
// "secret" or "authorization" (any case) replaced by "***"; any other body
// (not JSON, or a bare string such as a token answer) only as its size.
// Build it only when the debug level is written.
QString bodyForLog(const QByteArray &body);

// A body that is one JSON string: one pair of enclosing double quotes
// removed, escape sequences left as they are.
QString fromPrimitiveResponse(const QByteArray &body);

} // namespace PlayerAPI
