#pragma once
// Indented JSON text written straight from the models, without building the
// QJsonObject tree first. The text is byte for byte what
// QJsonDocument::toJson(QJsonDocument::Indented) writes for the same values:
// members in ascending key order, four blanks per level, "key": value.

#include <QByteArray>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>

namespace PlayerAPI {

class PlJsonWriter
{
public:
    // Objects and arrays; an object's members go through key() then a value.
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(QLatin1String name); // a key of letters and digits, written as is
    void key(const QString &name);

    // Values.
    void value(const QString &text);
    void value(qint64 number);
    void value(double number);
    void value(bool flag);
    void value(const QJsonValue &json); // any JSON value, objects and arrays included

    // The text so far; a finished top-level value ends in a line break.
    QByteArray text() const;

private:
    void beforeValue();
    void indent();

    QByteArray m_text;
    int m_depth = 0;
    bool m_first = true;  // no member or element yet at this level
    bool m_afterKey = false;
};

} // namespace PlayerAPI
