/*
 * Turns Player API values into text and JSON and back, and supports the generated models and
 * result classes with JSON parsing, enumeration word matching and member lookup by key. Date-time
 * text goes through dateTimeToText and dateTimeFromText, which read the PlSerializerSettings
 * object created on first use; a format accepted by setDateTimeFormat applies to every later
 * conversion in the process, including the QDateTime writers and readers here. Writers return text
 * or JSON directly. Readers fill a target and report whether they took a value. bodyForLog and
 * fromPrimitiveResponse prepare response and request bodies for logging and for the primitive
 * readers.
 */
#include "PlHelpers.h"
#include "PlModelField.h"

#include <algorithm>
#include <cstdio>

#include <QDebug>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QVariant>

#include <limits>

namespace PlayerAPI {

// ---- PlObject / PlEnum base helpers -------------------------------------

QJsonObject plParseJsonObject(const QString &json)
{
    // Anything after the first NUL character is dropped before parsing, so "{\"a\":1}" followed by
    // a NUL and junk still reads as {"a":1}; text that does not parse as an object gives an empty
    // object.
    QByteArray bytes = json.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QJsonDocument::fromJson(bytes).object();
}

void PlObject::fromJson(const QString &json)
{
    jsonObject = plParseJsonObject(json);
}

// Each word is tried bare first, then against the text without its enclosing quotes. For example,
// text "\"Active\"" with words {"idle","active"} fails at i=0 and matches the unquoted form at
// i=1, so the result is 2. The size check keeps a lone quote character from counting as a quoted
// empty word.
int plMatchEnumWord(const QString &text, const char *const *words, int count)
{
    const QChar quote(u'"');
    const bool quoted = text.size() >= 2 && text.startsWith(quote) && text.endsWith(quote);
    for (int i = 0; i < count; ++i) {
        const QLatin1String word(words[i]);
        if (text.compare(word, Qt::CaseInsensitive) == 0)
            return i + 1;
        if (quoted && QStringView(text).mid(1, text.size() - 2).compare(word, Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

namespace {
// The comparison is exact and case-sensitive: each UTF-16 code unit of the key is compared with
// one Latin-1 byte of the name, and a length mismatch fails at once.
bool sameKey(const QString &key, QLatin1String name)
{
    if (key.size() != name.size())
        return false;
    const QChar *k = key.constData();
    const char *n = name.data();
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (k[i].unicode() != uchar(n[i]))
            return false;
    }
    return true;
}
} // namespace

// values runs parallel to keys; an entry is filled only when the object has that member, and any
// other entry is left as the caller made it. The search for a key starts at next and wraps to the
// front, so keys listed in the object's iteration order each match on the first try. For example,
// keys {"id","name"} and members id, name, zz: id is found at 0 (next=1), name at 1 (next=2), and
// zz matches nowhere and is skipped.
void plMemberValues(const QJsonObject &json, const QLatin1String *keys, int count,
                    std::optional<QJsonValue> *values)
{
    int next = 0; // where the next member's key is expected
    for (auto it = json.constBegin(), end = json.constEnd(); it != end; ++it) {
        const QString key = it.key();
        int found = -1;
        for (int i = next; i < count && found < 0; ++i) {
            if (sameKey(key, keys[i]))
                found = i;
        }
        for (int i = 0; i < next && found < 0; ++i) {
            if (sameKey(key, keys[i]))
                found = i;
        }
        if (found < 0)
            continue; // a member the model does not know
        values[found].emplace(it.value());
        // max keeps next from moving backward when a member matched a key before it.
        next = std::max(next, found + 1);
    }
}

// ---- settings -----------------------------------------------------------

PlSerializerSettings *PlSerializerSettings::instance()
{
    // A function-local static is initialised once on the first call; the object is never deleted.
    static PlSerializerSettings *settings = new PlSerializerSettings;
    return settings;
}

QString apiVersionString()
{
    return QStringLiteral("1.5");
}

QVersionNumber apiVersion()
{
    return QVersionNumber::fromString(apiVersionString());
}

namespace {
// Whether the current time written with the format reads back as a valid
// date-time. Two-digit years read back in the 1900s, the parser's base year.
template<typename Format>
bool readsBack(const Format &format)
{
    // The test uses the current local time, so a format is judged by whether today's date survives
    // a write and a read.
    const QDateTime now = QDateTime::currentDateTime();
    return QDateTime::fromString(now.toString(format), format).isValid();
}
} // namespace

// A refused format leaves the settings unchanged. An accepted text format clears the
// Qt::DateFormat flag, so this API sets at most one of the two kinds at a time.
bool setDateTimeFormat(const QString &format)
{
    if (!readsBack(format))
        return false;
    PlSerializerSettings *s = PlSerializerSettings::instance();
    s->customFormatSet = true;
    s->customFormat = format;
    s->formatEnumSet = false;
    return true;
}

bool setDateTimeFormat(const Qt::DateFormat &format)
{
    if (!readsBack(format))
        return false;
    PlSerializerSettings *s = PlSerializerSettings::instance();
    s->formatEnumSet = true;
    s->formatEnum = format;
    s->customFormatSet = false;
    return true;
}

namespace {

// The commonest date-time of the API, UTC to the second ("2024-03-01T12:00:05Z"),
// read and written without Qt's general ISO parser and writer; the results are
// the ones those give. Anything else goes the general way.
constexpr qsizetype utcSecondsLength = 20;

// Reads count ASCII digits starting at from; a non-digit fails. Callers check the text length
// first, and at most four digits never overflow int.
bool digitsAt(QStringView text, qsizetype from, qsizetype count, int &number)
{
    number = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        number = number * 10 + (c - u'0');
    }
    return true;
}

// For example, "2024-03-01T12:00:05Z" gives 2024, 3, 1, 12, 0, 5 as a UTC date-time. Fractions
// such as ".123", offsets such as "+01:00", a lowercase "z", year 0000 or an impossible date such
// as 02-30 return false, and the caller falls back to Qt's ISO parser.
bool utcSecondsFromText(QStringView text, QDateTime &value)
{
    if (text.size() != utcSecondsLength || text[4] != u'-' || text[7] != u'-' || text[10] != u'T'
        || text[13] != u':' || text[16] != u':' || text[19] != u'Z')
        return false;
    int year, month, day, hour, minute, second;
    if (!digitsAt(text, 0, 4, year) || !digitsAt(text, 5, 2, month) || !digitsAt(text, 8, 2, day)
        || !digitsAt(text, 11, 2, hour) || !digitsAt(text, 14, 2, minute) || !digitsAt(text, 17, 2, second))
        return false;
    const QDate date(year, month, day);
    if (year < 1 || !date.isValid() || hour > 23 || minute > 59 || second > 59)
        return false;
    value = QDateTime(date, QTime(hour, minute, second), Qt::UTC);
    return true;
}

// Only valid UTC values with whole seconds and years 1 to 9999 qualify, so each field fits its
// width and the 20 characters plus NUL fit the buffer. A value with milliseconds, for instance,
// falls through to Qt::ISODate.
bool utcSecondsToText(const QDateTime &value, QString &text)
{
    if (value.timeSpec() != Qt::UTC || !value.isValid())
        return false;
    const QDate date = value.date();
    const QTime time = value.time();
    if (time.msec() != 0 || date.year() < 1 || date.year() > 9999)
        return false;
    char buffer[utcSecondsLength + 1];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", date.year(), date.month(), date.day(),
                  time.hour(), time.minute(), time.second());
    text = QString::fromLatin1(buffer, utcSecondsLength);
    return true;
}

} // namespace

// Precedence: text format, then Qt::DateFormat, then the fast UTC-seconds form, then Qt::ISODate.
QString dateTimeToText(const QDateTime &value)
{
    const PlSerializerSettings *s = PlSerializerSettings::instance();
    if (s->customFormatSet)
        return value.toString(s->customFormat);
    if (s->formatEnumSet)
        return value.toString(s->formatEnum);
    QString text;
    if (utcSecondsToText(value, text))
        return text;
    return value.toString(Qt::ISODate);
}

// Same precedence as dateTimeToText; text read by the fast path comes back with Qt::UTC.
QDateTime dateTimeFromText(const QString &text)
{
    const PlSerializerSettings *s = PlSerializerSettings::instance();
    if (s->customFormatSet)
        return QDateTime::fromString(text, s->customFormat);
    if (s->formatEnumSet)
        return QDateTime::fromString(text, s->formatEnum);
    QDateTime value;
    if (utcSecondsFromText(text, value))
        return value;
    return QDateTime::fromString(text, Qt::ISODate);
}

// ---- toStringValue ------------------------------------------------------

QString toStringValue(const QString &value) { return value; }
QString toStringValue(const QByteArray &value) { return QString::fromUtf8(value); }
QString toStringValue(const QDate &value) { return value.toString(Qt::ISODate); }
QString toStringValue(const QDateTime &value) { return dateTimeToText(value); }
QString toStringValue(const int &value) { return QString::number(value); }
QString toStringValue(const qint64 &value) { return QString::number(value); }
QString toStringValue(const bool &value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
// Six significant digits lose precision: 3.14159265 gives "3.14159" and 1234567.0 gives
// "1.23457e+06".
QString toStringValue(const float &value) { return QString::number(double(value), 'g', 6); }
QString toStringValue(const double &value) { return QString::number(value, 'g', 6); }
QString toStringValue(const PlObject &value) { return value.asJson(); }
QString toStringValue(const PlEnum &value) { return value.asJson(); }
QString toStringValue(const PlHttpFileElement &value) { return value.asJson(); }

QString toStringValue(const QJsonObject &value)
{
    return QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact));
}

QString toStringValue(const QJsonArray &value)
{
    return QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact));
}

// JSON numbers go through the six-digit double writer, so 1234567 becomes "1.23457e+06". Null and
// undefined give empty text.
QString toStringValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return toStringValue(value.toBool());
    case QJsonValue::Double:
        return toStringValue(value.toDouble());
    case QJsonValue::Array:
        return toStringValue(value.toArray());
    case QJsonValue::Object:
        return toStringValue(value.toObject());
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

// ---- toJsonValue --------------------------------------------------------

QJsonValue toJsonValue(const QString &value) { return QJsonValue(value); }
QJsonValue toJsonValue(const int &value) { return QJsonValue(value); }
QJsonValue toJsonValue(const qint64 &value) { return QJsonValue(value); }
QJsonValue toJsonValue(const double &value) { return QJsonValue(value); }
QJsonValue toJsonValue(const float &value) { return QJsonValue(double(value)); }
QJsonValue toJsonValue(const bool &value) { return QJsonValue(value); }
QJsonValue toJsonValue(const QDateTime &value) { return QJsonValue(dateTimeToText(value)); }
QJsonValue toJsonValue(const QDate &value) { return QJsonValue(value.toString(Qt::ISODate)); }
// Bytes become base64 text here, matching the base64 decoding in fromJsonValue(QByteArray); the
// text writer and reader use UTF-8 instead.
QJsonValue toJsonValue(const QByteArray &value) { return QJsonValue(QString::fromLatin1(value.toBase64())); }
QJsonValue toJsonValue(const PlObject &value) { return QJsonValue(value.asJsonObject()); }
QJsonValue toJsonValue(const PlEnum &value) { return value.asJsonValue(); }
QJsonValue toJsonValue(const PlHttpFileElement &value) { return value.asJsonValue(); }
QJsonValue toJsonValue(const QJsonValue &value) { return value; }

// ---- fromStringValue ----------------------------------------------------

bool fromStringValue(const QString &text, QString &value)
{
    // The text is stored even when it is empty; only the return value says that nothing was given.
    value = text;
    return !text.isEmpty();
}

namespace {
// Converts through QVariant. On failure the target becomes 0 rather than keeping its old value, so
// "12a" sets an int to 0 and returns false.
template<typename T>
bool numberFromString(const QString &text, T &value, T (QVariant::*convert)(bool *) const)
{
    bool ok = false;
    const T converted = (QVariant(text).*convert)(&ok);
    value = ok ? converted : T(0);
    return ok;
}
} // namespace

bool fromStringValue(const QString &text, int &value) { return numberFromString<int>(text, value, &QVariant::toInt); }
bool fromStringValue(const QString &text, qint64 &value) { return numberFromString<qint64>(text, value, &QVariant::toLongLong); }
bool fromStringValue(const QString &text, float &value) { return numberFromString<float>(text, value, &QVariant::toFloat); }
bool fromStringValue(const QString &text, double &value) { return numberFromString<double>(text, value, &QVariant::toDouble); }

// QVariant makes empty text, "0" and "false" in any case false, and anything else true. Only the
// exact lowercase "true" or "false" returns true, so "TRUE" sets true but returns false.
bool fromStringValue(const QString &text, bool &value)
{
    value = QVariant(text).toBool();
    return text == QLatin1String("true") || text == QLatin1String("false");
}

// The bytes are the UTF-8 of the text, not base64-decoded.
bool fromStringValue(const QString &text, QByteArray &value)
{
    if (text.isEmpty())
        return false;
    value = text.toUtf8();
    return !value.isEmpty();
}

bool fromStringValue(const QString &text, QDate &value)
{
    if (text.isEmpty())
        return false;
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid()) {
        qDebug() << "Date is invalid";
        return false;
    }
    value = date;
    return true;
}

// Goes through dateTimeFromText, so the process-wide format applies. An invalid result is logged
// at debug level and leaves the target unchanged.
bool fromStringValue(const QString &text, QDateTime &value)
{
    if (text.isEmpty())
        return false;
    const QDateTime dateTime = dateTimeFromText(text);
    if (!dateTime.isValid()) {
        qDebug() << "DateTime is invalid";
        return false;
    }
    value = dateTime;
    return true;
}

// This always reports true; whether the word was known shows only in the enumeration's own
// validity.
bool fromStringValue(const QString &text, PlEnum &value)
{
    value.fromJson(text);
    return true;
}

// The text is parsed once just to check its syntax. Text that is not JSON leaves the model
// untouched, and valid JSON is handed to the model's own fromJson.
bool fromStringValue(const QString &text, PlObject &value)
{
    QJsonParseError error;
    QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    value.fromJson(text);
    return true;
}

bool fromStringValue(const QString &text, PlHttpFileElement &value)
{
    return value.fromStringValue(text);
}

// ---- fromJsonValue ------------------------------------------------------

namespace {
// The integer readers use this so that only scalars (numbers, text, booleans) are converted.
bool isAbsentOrStructured(const QJsonValue &json)
{
    return json.isUndefined() || json.isNull() || json.isArray() || json.isObject();
}
} // namespace

// Numbers keep every digit: 42 gives "42" through the integer branch and 2.5 gives "2.5" through
// the shortest form. Null, arrays and objects return false and leave the target unchanged.
bool fromJsonValue(QString &value, const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::String:
        value = json.toString();
        return true;
    case QJsonValue::Bool:
        value = json.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    case QJsonValue::Double: {
        // Keep every digit: integers exactly, fractions in their shortest
        // form that reads back to the same number.
        const QVariant number = json.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            value = QString::number(number.toLongLong());
        else
            value = QString::number(json.toDouble(), 'g', QLocale::FloatingPointShortest);
        return true;
    }
    default:
        return false;
    }
}

// Worked cases: -5 stays -5; 4294967295 fits and becomes -1 through quint32; 4294967296 is out of
// range and gives 0; 2.5 is not whole, so toInteger returns noWhole and the value is 0. Text such
// as "7" also gives 0 while returning true.
bool fromJsonValue(int &value, const QJsonValue &json)
{
    if (isAbsentOrStructured(json))
        return false;
    // A whole number in the int range is taken as it is; one above it up to
    // 4294967295 keeps its bit pattern, so that unsigned 32-bit checksums
    // survive. Text, a boolean, a fraction and any other number read as 0.
    constexpr qint64 noWhole = std::numeric_limits<qint64>::min();
    const qint64 whole = json.isDouble() ? json.toInteger(noWhole) : noWhole;
    const bool fits = whole >= std::numeric_limits<qint32>::min() && whole <= std::numeric_limits<quint32>::max();
    value = fits ? int(quint32(quint64(whole))) : 0;
    return true;
}

bool fromJsonValue(qint64 &value, const QJsonValue &json)
{
    if (isAbsentOrStructured(json))
        return false;
    constexpr qint64 noWhole = std::numeric_limits<qint64>::min();
    const qint64 whole = json.isDouble() ? json.toInteger(noWhole) : noWhole;
    // Non-whole values, including text and booleans, go through QVariant's conversion to qint64.
    value = whole != noWhole ? whole : json.toVariant().toLongLong();
    return true;
}

// The bool, float and double readers take only their own JSON type and never convert from text;
// anything else leaves the target unchanged.
bool fromJsonValue(bool &value, const QJsonValue &json)
{
    if (!json.isBool())
        return false;
    value = json.toBool();
    return true;
}

bool fromJsonValue(float &value, const QJsonValue &json)
{
    if (!json.isDouble())
        return false;
    value = float(json.toDouble());
    return true;
}

bool fromJsonValue(double &value, const QJsonValue &json)
{
    if (!json.isDouble())
        return false;
    value = json.toDouble();
    return true;
}

// The target is assigned even when parsing fails, so a bad string leaves it invalid and returns
// false.
bool fromJsonValue(QDateTime &value, const QJsonValue &json)
{
    if (!json.isString())
        return false;
    value = dateTimeFromText(json.toString());
    return value.isValid();
}

bool fromJsonValue(QDate &value, const QJsonValue &json)
{
    if (!json.isString())
        return false;
    value = QDate::fromString(json.toString(), Qt::ISODate);
    return value.isValid();
}

bool fromJsonValue(QByteArray &value, const QJsonValue &json)
{
    if (!json.isString())
        return false;
    // An empty string decodes to empty bytes, which overwrite the target and return false.
    value = QByteArray::fromBase64(json.toString().toUtf8());
    return !value.isEmpty();
}

bool fromJsonValue(PlObject &value, const QJsonValue &json)
{
    if (!json.isObject())
        return false;
    value.fromJsonObject(json.toObject());
    return value.isValid();
}

bool fromJsonValue(PlEnum &value, const QJsonValue &json)
{
    value.fromJsonValue(json);
    return true;
}

bool fromJsonValue(PlHttpFileElement &value, const QJsonValue &json)
{
    return value.fromJsonValue(json);
}

bool fromJsonValue(QJsonValue &value, const QJsonValue &json)
{
    value = json;
    return true;
}

// ---- log text of bodies -------------------------------------------------------

namespace {

// Matching is by substring in any case, so "accessToken" and "X-Signature" count as secret.
bool isSecretName(const QString &name)
{
    static const char *const secretWords[] = {"token", "signature", "password", "secret", "authorization"};
    for (const char *word : secretWords) {
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// A secret-named member is replaced whole, even when it holds an object or array. Array elements
// have no names, so each element is searched in turn. For example,
// {"user":{"password":"p","name":"n"}} becomes {"user":{"password":"***","name":"n"}}.
QJsonValue redacted(const QJsonValue &value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = isSecretName(it.key()) ? QJsonValue(QStringLiteral("***")) : redacted(it.value());
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = redacted(*it);
        return array;
    }
    return value;
}

} // namespace

// A body that does not parse as a JSON object or array shows only its size, such as "<12 bytes>".
// A parsed body is redacted and written in compact form.
QString bodyForLog(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || doc.isNull())
        return QStringLiteral("<%1 bytes>").arg(body.size());
    const QJsonValue clean = redacted(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
    return clean.isObject() ? toStringValue(clean.toObject()) : toStringValue(clean.toArray());
}

// ---- primitive responses --------------------------------------------------

QString fromPrimitiveResponse(const QByteArray &body)
{
    // The static expression is compiled once. It is anchored and greedy, so only the outermost
    // pair of quotes goes: "\"a\"b\"" becomes a"b. Because "." does not cross line breaks, quoted
    // text containing a line feed keeps its quotes.
    static const QRegularExpression removeQuoteRegex(QStringLiteral("^\"(.*)\"$"));
    QString text = QString::fromUtf8(body);
    text.replace(removeQuoteRegex, QStringLiteral("\\1"));
    return text;
}

} // namespace PlayerAPI
