/*
 * Streams indented JSON into one byte buffer, tracking the nesting depth, whether the current
 * level has no member yet, and whether a key was just written. Keys and the begin calls write
 * ",\n" before every member after the first, then four blanks per level. A key sets m_afterKey so
 * that its value stays on the key's line. A QJsonValue is walked recursively through the same
 * calls, so nested input gets the same layout.
 */
#include "PlJsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QVariant>

#include <cmath>

namespace PlayerAPI {

namespace {

// A quoted JSON string. Plain printable ASCII is escaped here; any other text
// goes through Qt's own writer so that its escapes and UTF-8 stay Qt's.
void appendQuoted(QByteArray &out, QStringView text)
{
    // The fast path needs every code unit to be in 0x20..0x7F; any control or non-ASCII character
    // sends the whole string through QJsonDocument.
    bool plain = true;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() >= 0x80) {
            plain = false;
            break;
        }
    }
    if (!plain) {
        // A one-element compact array prints as ["..."], so dropping its first and last byte
        // leaves only the quoted string with Qt's escapes.
        const QByteArray array = QJsonDocument(QJsonArray{QJsonValue(text.toString())}).toJson(QJsonDocument::Compact);
        out.append(array.constData() + 1, array.size() - 2); // without "[" and "]"
        return;
    }
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (const QChar c : text) {
        // Every code unit here is below 0x80, so it fits unchanged in one char.
        const char ascii = char(c.unicode());
        if (ascii == '"' || ascii == '\\')
            out += '\\';
        out += ascii;
    }
    out += '"';
}

} // namespace

void PlJsonWriter::indent()
{
    m_text.append(4 * m_depth, ' ');
}

void PlJsonWriter::beforeValue()
{
    // A value right after a key continues the key's line, so it gets no comma and no indent.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // A top-level value starts at column zero and has no separator.
    if (m_depth == 0)
        return;
    if (!m_first)
        m_text += ",\n";
    indent();
    m_first = false;
}

void PlJsonWriter::beginObject()
{
    beforeValue();
    m_text += "{\n";
    ++m_depth;
    m_first = true;
}

void PlJsonWriter::endObject()
{
    // A container with members ends its last line first; an empty one closes right after its
    // opening line, e.g. "{\n}" at top level.
    if (!m_first)
        m_text += '\n';
    --m_depth;
    indent();
    m_text += '}';
    // The closed container counts as a member of the enclosing level, so the next sibling gets a
    // comma.
    m_first = false;
    if (m_depth == 0)
        m_text += '\n';
}

void PlJsonWriter::beginArray()
{
    beforeValue();
    m_text += "[\n";
    ++m_depth;
    m_first = true;
}

void PlJsonWriter::endArray()
{
    if (!m_first)
        m_text += '\n';
    --m_depth;
    indent();
    m_text += ']';
    m_first = false;
    if (m_depth == 0)
        m_text += '\n';
}

void PlJsonWriter::key(QLatin1String name)
{
    if (!m_first)
        m_text += ",\n";
    indent();
    m_text += '"';
    // The Latin-1 name is copied without escaping, so it must need none.
    m_text.append(name.data(), name.size());
    m_text += "\": ";
    m_first = false;
    m_afterKey = true;
}

void PlJsonWriter::key(const QString &name)
{
    if (!m_first)
        m_text += ",\n";
    indent();
    appendQuoted(m_text, name);
    m_text += ": ";
    m_first = false;
    m_afterKey = true;
}

void PlJsonWriter::value(const QString &text)
{
    beforeValue();
    appendQuoted(m_text, text);
}

void PlJsonWriter::value(qint64 number)
{
    beforeValue();
    m_text += QByteArray::number(number);
}

void PlJsonWriter::value(double number)
{
    beforeValue();
    // JSON has no form for NaN or infinity, so those are written as null.
    if (std::isfinite(number))
        m_text += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
    else
        m_text += "null";
}

void PlJsonWriter::value(bool flag)
{
    beforeValue();
    m_text += flag ? "true" : "false";
}

void PlJsonWriter::value(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        value(json.toBool());
        return;
    case QJsonValue::Double: {
        const QVariant number = json.toVariant();
        // A number whose variant is a qint64 keeps its exact integer digits; any other number goes
        // through the shortest double form.
        if (number.typeId() == QMetaType::LongLong)
            value(number.toLongLong());
        else
            value(json.toDouble());
        return;
    }
    case QJsonValue::String:
        value(json.toString());
        return;
    case QJsonValue::Array:
        beginArray();
        for (const QJsonValue &element : json.toArray())
            value(element);
        endArray();
        return;
    case QJsonValue::Object: {
        beginObject();
        const QJsonObject object = json.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            key(it.key());
            value(it.value());
        }
        endObject();
        return;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        // Null and undefined have no value() overload, so the separator and literal are written
        // here.
        beforeValue();
        m_text += "null";
        return;
    }
}

QByteArray PlJsonWriter::text() const
{
    return m_text;
}

} // namespace PlayerAPI
