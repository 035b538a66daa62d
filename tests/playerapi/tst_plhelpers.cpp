// Value conversions, the file element and server URL templates of the Player API client.

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <limits>

#include "PlHelpers.h"
#include "PlHttpFileElement.h"
#include "PlJsonWriter.h"
#include "PlServerConfiguration.h"
#include "vqtest.h"

using namespace PlayerAPI;

namespace {

// A model whose validity the test decides, to see what the object reader returns.
class ProbeModel : public PlObject
{
public:
    // Records the object it was given and becomes valid only if the object has a required key, so
    // the test decides what the object reader reports.
    void fromJsonObject(const QJsonObject &json) override
    {
        seen = json;
        valid = json.contains(QStringLiteral("required"));
    }
    bool isValid() const override { return valid; }
    QJsonObject seen;
    // valid starts true, so a probe that was never read differs from one whose read failed.
    bool valid = true;
};

class ProbeEnum : public PlEnum
{
public:
    // Counts the calls and keeps the string form; for a non-string value, toString gives an empty
    // string.
    void fromJsonValue(const QJsonValue &json) override { seen = json.toString(); ++calls; }
    QString seen;
    int calls = 0;
};

// Undefined is what QJsonObject::value returns for a missing key, and Null is an explicit JSON
// null. Most readers are expected to refuse both.
const QJsonValue undefinedValue(QJsonValue::Undefined);
const QJsonValue nullValue(QJsonValue::Null);

// Starts from a known value so that each row shows both what the reader returns and whether it
// overwrote the value.
template<typename T>
void checkRead(const QJsonValue &json, const T &start, bool expectedOk, const T &expected)
{
    T value = start;
    QCOMPARE(fromJsonValue(value, json), expectedOk);
    QCOMPARE(value, expected);
}

// Same as checkRead for text input. Note that fromStringValue takes the text first and the target
// second.
template<typename T>
void checkStringRead(const QString &text, const T &start, bool expectedOk, const T &expected)
{
    T value = start;
    QCOMPARE(fromStringValue(text, value), expectedOk);
    QCOMPARE(value, expected);
}

} // namespace

class TestPlHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void jsonReaders_data();
    void jsonReaders();
    void jsonReaderOfModels();
    void jsonWriters_data();
    void jsonWriters();
    void stringReaders_data();
    void stringReaders();
    void stringWriters_data();
    void stringWriters();
    void listAndMapReaders();
    void primitiveResponse_data();
    void primitiveResponse();
    void fileElement();
    void bodyForLog_data();
    void bodyForLog();
    void urlTemplates_data();
    void urlTemplates();
    void isoDateTimesAsQtHasThem_data();
    void isoDateTimesAsQtHasThem();
    void jsonWriterAsQtWrites_data();
    void jsonWriterAsQtWrites();
    void dateTimeFormat(); // last: changes the process-wide format
};

void TestPlHelpers::jsonReaders_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonValue>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVariant>("expected"); // invalid QVariant: value unchanged

    // obj and arr are reused as input for every type that must refuse containers.
    const QJsonValue obj = QJsonObject{{"a", 1}};
    const QJsonValue arr = QJsonArray{1};

    // QString: start "start"
    QTest::newRow("string missing") << "QString" << undefinedValue << false << QVariant();
    // A null is refused and the start value stays.
    QTest::newRow("string null") << "QString" << nullValue << false << QVariant();
    QTest::newRow("string string") << "QString" << QJsonValue("abc") << true << QVariant("abc");
    // The string reader accepts any scalar: booleans become true or false, and numbers become
    // their text.
    QTest::newRow("string true") << "QString" << QJsonValue(true) << true << QVariant("true");
    QTest::newRow("string false") << "QString" << QJsonValue(false) << true << QVariant("false");
    QTest::newRow("string int") << "QString" << QJsonValue(12) << true << QVariant("12");
    // Seven digits come out in full, without an exponent.
    QTest::newRow("string 7 digits") << "QString" << QJsonValue(1234567) << true << QVariant("1234567");
    QTest::newRow("string fraction") << "QString" << QJsonValue(0.1) << true << QVariant("0.1");
    QTest::newRow("string long fraction") << "QString" << QJsonValue(3.14159265358979) << true
                                          << QVariant("3.14159265358979");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, and the expected text requires the
    // exact integer.
    QTest::newRow("string int64") << "QString" << QJsonValue(qint64(9007199254740993LL)) << true
                                  << QVariant("9007199254740993");
    QTest::newRow("string object") << "QString" << obj << false << QVariant();
    QTest::newRow("string array") << "QString" << arr << false << QVariant();

    // int: start 7
    QTest::newRow("int missing") << "int" << undefinedValue << false << QVariant();
    QTest::newRow("int null") << "int" << nullValue << false << QVariant();
    QTest::newRow("int number") << "int" << QJsonValue(42) << true << QVariant(42);
    QTest::newRow("int negative") << "int" << QJsonValue(-5) << true << QVariant(-5);
    // A numeric string, a fraction or a boolean still reports success but reads as 0. The qint64
    // reader below behaves differently.
    QTest::newRow("int numeric string") << "int" << QJsonValue("42") << true << QVariant(0);
    QTest::newRow("int fraction") << "int" << QJsonValue(3.5) << true << QVariant(0);
    QTest::newRow("int bool") << "int" << QJsonValue(true) << true << QVariant(0);
    // Above the int range up to 4294967295 a number keeps its bit pattern
    // (unsigned 32-bit checksums); any other number outside it reads as 0.
    QTest::newRow("int largest") << "int" << QJsonValue(qint64(2147483647LL)) << true << QVariant(2147483647);
    QTest::newRow("int smallest") << "int" << QJsonValue(qint64(-2147483648LL)) << true
                                  << QVariant(std::numeric_limits<int>::min());
    // 2^31 keeps its bit pattern and becomes the smallest int.
    QTest::newRow("int 2^31") << "int" << QJsonValue(qint64(2147483648LL)) << true
                              << QVariant(std::numeric_limits<int>::min());
    // 4294967295 has all 32 bits set, so it reads as -1, whether it arrives as an integer or as a
    // double.
    QTest::newRow("int unsigned 32-bit") << "int" << QJsonValue(qint64(4294967295LL)) << true << QVariant(-1);
    QTest::newRow("int unsigned 32-bit double") << "int" << QJsonValue(4294967295.0) << true << QVariant(-1);
    // 3000000000 becomes 3000000000 - 4294967296 = -1294967296.
    QTest::newRow("int crc above 2^31") << "int" << QJsonValue(qint64(3000000000LL)) << true
                                        << QVariant(int(quint32(3000000000U)));
    // 2^32 is one past the unsigned 32-bit range, so it gives 0.
    QTest::newRow("int 2^32") << "int" << QJsonValue(qint64(4294967296LL)) << true << QVariant(0);
    QTest::newRow("int 1e10") << "int" << QJsonValue(1e10) << true << QVariant(0);
    // 4294967296 * 3 + 5 = 12884901893 is whole but too wide, so it reads as 0 and not as its low
    // 32 bits, 5.
    QTest::newRow("int wide whole double") << "int" << QJsonValue(4294967296.0 * 3 + 5) << true << QVariant(0);
    QTest::newRow("int beyond 64 bits") << "int" << QJsonValue(1e20) << true << QVariant(0);
    // -2147483649 is one below the int range; negatives are never wrapped and give 0.
    QTest::newRow("int below the range") << "int" << QJsonValue(qint64(-2147483649LL)) << true << QVariant(0);
    QTest::newRow("int negative wide") << "int" << QJsonValue(qint64(-4294967297LL)) << true << QVariant(0);
    // A number just above the limit with a fraction is not whole, so it gives 0, just as 3.5 does.
    QTest::newRow("int unsigned 32-bit fraction") << "int" << QJsonValue(4294967295.5) << true << QVariant(0);
    QTest::newRow("int unsigned 32-bit string") << "int" << QJsonValue("4294967295") << true << QVariant(0);
    // A double with no fractional part reads as its integer value.
    QTest::newRow("int whole double") << "int" << QJsonValue(3.0) << true << QVariant(3);
    QTest::newRow("int object") << "int" << obj << false << QVariant();
    QTest::newRow("int array") << "int" << arr << false << QVariant();

    // qint64: start 7
    QTest::newRow("int64 missing") << "qint64" << undefinedValue << false << QVariant();
    QTest::newRow("int64 null") << "qint64" << nullValue << false << QVariant();
    // 2^40 shows that qint64 keeps values beyond 32 bits.
    QTest::newRow("int64 number") << "qint64" << QJsonValue(qint64(1) << 40) << true << QVariant(qint64(1) << 40);
    // Unlike the int reader, qint64 parses numeric text. Other text gives 0 and true gives 1, all
    // reported as success.
    QTest::newRow("int64 numeric string") << "qint64" << QJsonValue("42") << true << QVariant(qint64(42));
    QTest::newRow("int64 text") << "qint64" << QJsonValue("abc") << true << QVariant(qint64(0));
    QTest::newRow("int64 true") << "qint64" << QJsonValue(true) << true << QVariant(qint64(1));
    QTest::newRow("int64 whole double") << "qint64" << QJsonValue(5.0) << true << QVariant(qint64(5));
    QTest::newRow("int64 negative") << "qint64" << QJsonValue(qint64(-3)) << true << QVariant(qint64(-3));
    QTest::newRow("int64 object") << "qint64" << obj << false << QVariant();

    // bool: start true
    QTest::newRow("bool missing") << "bool" << undefinedValue << false << QVariant();
    QTest::newRow("bool null") << "bool" << nullValue << false << QVariant();
    // bool accepts only JSON booleans. A string or a number is refused and the start value stays.
    QTest::newRow("bool false") << "bool" << QJsonValue(false) << true << QVariant(false);
    QTest::newRow("bool string") << "bool" << QJsonValue("false") << false << QVariant();
    QTest::newRow("bool number") << "bool" << QJsonValue(0) << false << QVariant();

    // double: start 7.5
    QTest::newRow("double missing") << "double" << undefinedValue << false << QVariant();
    QTest::newRow("double null") << "double" << nullValue << false << QVariant();
    QTest::newRow("double number") << "double" << QJsonValue(2.25) << true << QVariant(2.25);
    // double refuses strings, even ones that hold a number.
    QTest::newRow("double string") << "double" << QJsonValue("2.25") << false << QVariant();

    // QDateTime: start 2000-01-01T00:00:00Z
    const QDateTime when(QDate(2024, 3, 1), QTime(12, 0, 5), Qt::UTC);
    QTest::newRow("datetime missing") << "QDateTime" << undefinedValue << false << QVariant();
    QTest::newRow("datetime null") << "QDateTime" << nullValue << false << QVariant();
    // ISO text ending in Z reads as a UTC date-time.
    QTest::newRow("datetime string") << "QDateTime" << QJsonValue("2024-03-01T12:00:05Z") << true << QVariant(when);
    // Unreadable text fails and still overwrites the start with an invalid QDateTime. An invalid
    // month in the date row behaves the same way.
    QTest::newRow("datetime bad string") << "QDateTime" << QJsonValue("yesterday") << false << QVariant(QDateTime());
    QTest::newRow("datetime number") << "QDateTime" << QJsonValue(5) << false << QVariant();

    // QDate: start 2000-01-01
    QTest::newRow("date missing") << "QDate" << undefinedValue << false << QVariant();
    QTest::newRow("date string") << "QDate" << QJsonValue("2024-02-29") << true << QVariant(QDate(2024, 2, 29));
    QTest::newRow("date invalid month") << "QDate" << QJsonValue("2024-13-01") << false << QVariant(QDate());
    QTest::newRow("date number") << "QDate" << QJsonValue(1) << false << QVariant();

    // QByteArray: start "start"
    QTest::newRow("bytes missing") << "QByteArray" << undefinedValue << false << QVariant();
    QTest::newRow("bytes null") << "QByteArray" << nullValue << false << QVariant();
    QTest::newRow("bytes base64") << "QByteArray" << QJsonValue("aGVsbG8=") << true << QVariant(QByteArray("hello"));
    // Characters outside the base64 alphabet are skipped, so the text with an asterisk decodes the
    // same as the clean one.
    QTest::newRow("bytes base64 with junk") << "QByteArray" << QJsonValue("aGV*sbG8=") << true
                                            << QVariant(QByteArray("hello"));
    // An empty string counts as failure and clears the bytes.
    QTest::newRow("bytes empty string") << "QByteArray" << QJsonValue("") << false << QVariant(QByteArray());
    QTest::newRow("bytes number") << "QByteArray" << QJsonValue(3) << false << QVariant();

    // QJsonValue: anything taken
    QTest::newRow("jsonvalue null") << "QJsonValue" << nullValue << true << QVariant::fromValue(nullValue);
    QTest::newRow("jsonvalue object") << "QJsonValue" << obj << true << QVariant::fromValue(obj);
}

// Dispatches on the type name and converts the QVariant expectation to that type. An invalid
// QVariant means the start value must survive.
void TestPlHelpers::jsonReaders()
{
    QFETCH(QString, type);
    QFETCH(QJsonValue, json);
    QFETCH(bool, ok);
    QFETCH(QVariant, expected);

    if (type == "QString") {
        const QString start("start");
        checkRead<QString>(json, start, ok, expected.isValid() ? expected.toString() : start);
    } else if (type == "int") {
        checkRead<int>(json, 7, ok, expected.isValid() ? expected.toInt() : 7);
    } else if (type == "qint64") {
        checkRead<qint64>(json, 7, ok, expected.isValid() ? expected.toLongLong() : 7);
    } else if (type == "bool") {
        checkRead<bool>(json, true, ok, expected.isValid() ? expected.toBool() : true);
    } else if (type == "double") {
        checkRead<double>(json, 7.5, ok, expected.isValid() ? expected.toDouble() : 7.5);
    } else if (type == "QDateTime") {
        const QDateTime start(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
        checkRead<QDateTime>(json, start, ok, expected.isValid() ? expected.toDateTime() : start);
    } else if (type == "QDate") {
        const QDate start(2000, 1, 1);
        checkRead<QDate>(json, start, ok, expected.isValid() ? expected.toDate() : start);
    } else if (type == "QByteArray") {
        const QByteArray start("start");
        checkRead<QByteArray>(json, start, ok, expected.isValid() ? expected.toByteArray() : start);
    } else if (type == "QJsonValue") {
        // QJsonValue rows always carry an expectation, so there is no fallback to the start value.
        checkRead<QJsonValue>(json, QJsonValue(7), ok, expected.value<QJsonValue>());
    } else {
        QFAIL("unknown type");
    }
}

void TestPlHelpers::jsonReaderOfModels()
{
    // Object reader: only an object, and the model's own validity is the answer.
    ProbeModel model;
    // An array never reaches fromJsonObject, which the still empty seen object proves.
    QVERIFY(!fromJsonValue(model, QJsonValue(QJsonArray{1})));
    QVERIFY(model.seen.isEmpty());
    // An object is handed on even though the model then says invalid; the return value is the
    // model's own validity.
    QVERIFY(!fromJsonValue(model, QJsonValue(QJsonObject{{"other", 1}})));
    QCOMPARE(model.seen.value("other").toInt(), 1);
    QVERIFY(fromJsonValue(model, QJsonValue(QJsonObject{{"required", 1}})));

    // Enumeration reader: always true, the value goes to the model.
    ProbeEnum e;
    // A number is handed to the enumeration as well; this reader returns true every time.
    QVERIFY(fromJsonValue(e, QJsonValue(5)));
    QVERIFY(fromJsonValue(e, QJsonValue("Word")));
    QCOMPARE(e.calls, 2);
    QCOMPARE(e.seen, QString("Word"));

    // Plain bases.
    PlObject plain;
    QVERIFY(fromJsonValue(plain, QJsonValue(QJsonObject{{"k", "v"}})));
    // The base object keeps what it read and writes it as compact text, whereas the caller-filled
    // request models write indented text.
    QCOMPARE(plain.asJson(), QString(R"({"k":"v"})"));
    PlEnum plainEnum;
    QVERIFY(fromJsonValue(plainEnum, QJsonValue(3)));
    // The base enumeration writes empty text after reading a number, while text read through
    // fromJson is kept (see the plain enum row in jsonWriters_data).
    QCOMPARE(plainEnum.asJson(), QString());
}

void TestPlHelpers::jsonWriters_data()
{
    QTest::addColumn<QJsonValue>("actual");
    QTest::addColumn<QJsonValue>("expected");

    QTest::newRow("string") << toJsonValue(QString("a")) << QJsonValue("a");
    // A null QString is written as an empty string, not as JSON null.
    QTest::newRow("null string") << toJsonValue(QString()) << QJsonValue("");
    QTest::newRow("int") << toJsonValue(int(-3)) << QJsonValue(-3);
    QTest::newRow("int64") << toJsonValue(qint64(1) << 40) << QJsonValue(qint64(1) << 40);
    QTest::newRow("double") << toJsonValue(2.5) << QJsonValue(2.5);
    // The float widens to a double; 0.5 is exact in both types.
    QTest::newRow("float") << toJsonValue(0.5f) << QJsonValue(0.5);
    QTest::newRow("bool") << toJsonValue(true) << QJsonValue(true);
    QTest::newRow("datetime utc") << toJsonValue(QDateTime(QDate(2024, 3, 1), QTime(12, 0, 5), Qt::UTC))
                                  << QJsonValue("2024-03-01T12:00:05Z");
    // A date-time with an offset keeps that offset in the text, while a UTC one ends in Z.
    QTest::newRow("datetime offset") << toJsonValue(QDateTime(QDate(2024, 3, 1), QTime(12, 0, 5), Qt::OffsetFromUTC, 3600))
                                     << QJsonValue("2024-03-01T12:00:05+01:00");
    // An invalid date-time is written as empty text, as are empty bytes below.
    QTest::newRow("invalid datetime") << toJsonValue(QDateTime()) << QJsonValue("");
    QTest::newRow("date") << toJsonValue(QDate(2024, 2, 29)) << QJsonValue("2024-02-29");
    // Bytes are written as padded base64.
    QTest::newRow("bytes padded") << toJsonValue(QByteArray("hi")) << QJsonValue("aGk=");
    QTest::newRow("bytes empty") << toJsonValue(QByteArray()) << QJsonValue("");
    QTest::newRow("list") << toJsonValue(QList<QString>{"a", "b"}) << QJsonValue(QJsonArray{"a", "b"});
    // Containers nest: a map becomes an object and each list becomes an array.
    QTest::newRow("map of lists") << toJsonValue(QMap<QString, QList<int>>{{"x", {1, 2}}})
                                  << QJsonValue(QJsonObject{{"x", QJsonArray{1, 2}}});
    PlObject plain;
    plain.fromJson(R"({"k":1})");
    QTest::newRow("plain object") << toJsonValue(plain) << QJsonValue(QJsonObject{{"k", 1}});
    PlEnum plainEnum;
    plainEnum.fromJson("W");
    QTest::newRow("plain enum") << toJsonValue(plainEnum) << QJsonValue("W");
}

// The values are computed in the data function; this slot only compares them.
void TestPlHelpers::jsonWriters()
{
    QFETCH(QJsonValue, actual);
    QFETCH(QJsonValue, expected);
    QCOMPARE(actual, expected);
}

void TestPlHelpers::stringReaders_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVariant>("expected"); // invalid: unchanged

    QTest::newRow("string") << "QString" << "abc" << true << QVariant("abc");
    // Empty text reports failure but still sets the value to empty.
    QTest::newRow("string empty") << "QString" << "" << false << QVariant("");
    QTest::newRow("int") << "int" << "-12" << true << QVariant(-12);
    // Trailing junk fails and leaves 0, because the value is written even on failure. The same
    // goes for qint64 and double.
    QTest::newRow("int junk") << "int" << "12x" << false << QVariant(0);
    QTest::newRow("int64") << "qint64" << "1099511627776" << true << QVariant(qint64(1099511627776LL));
    QTest::newRow("int64 junk") << "qint64" << "x" << false << QVariant(qint64(0));
    QTest::newRow("double") << "double" << "2.5" << true << QVariant(2.5);
    QTest::newRow("double junk") << "double" << "two" << false << QVariant(0.0);
    QTest::newRow("bool true") << "bool" << "true" << true << QVariant(true);
    // Any text is written: empty text, 0 and false read as false, while other text such as TRUE or
    // no reads as true. Only the exact lower-case true and false report success.
    QTest::newRow("bool TRUE") << "bool" << "TRUE" << false << QVariant(true);
    QTest::newRow("bool no") << "bool" << "no" << false << QVariant(true);
    QTest::newRow("bool 0") << "bool" << "0" << false << QVariant(false);
    QTest::newRow("bool false") << "bool" << "false" << true << QVariant(false);
    QTest::newRow("bool empty") << "bool" << "" << false << QVariant(false);
    // The byte reader stores the UTF-8 encoding of the text.
    QTest::newRow("bytes") << "QByteArray" << "héllo" << true << QVariant(QString("héllo").toUtf8());
    QTest::newRow("bytes empty") << "QByteArray" << "" << false << QVariant();
    QTest::newRow("date") << "QDate" << "2024-02-29" << true << QVariant(QDate(2024, 2, 29));
    // A day that does not exist in its month fails and leaves the start value.
    QTest::newRow("date bad") << "QDate" << "2024-02-30" << false << QVariant();
    QTest::newRow("date empty") << "QDate" << "" << false << QVariant();
    QTest::newRow("datetime") << "QDateTime" << "2024-03-01T12:00:05Z" << true
                              << QVariant(QDateTime(QDate(2024, 3, 1), QTime(12, 0, 5), Qt::UTC));
    QTest::newRow("datetime bad") << "QDateTime" << "nope" << false << QVariant();
}

void TestPlHelpers::stringReaders()
{
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QVariant, expected);

    if (type == "QString") {
        // For QString an expectation is always given, so the empty row checks that the value was
        // overwritten.
        checkStringRead<QString>(text, "start", ok, expected.toString());
    } else if (type == "int") {
        checkStringRead<int>(text, 7, ok, expected.toInt());
    } else if (type == "qint64") {
        checkStringRead<qint64>(text, 7, ok, expected.toLongLong());
    } else if (type == "double") {
        checkStringRead<double>(text, 7.5, ok, expected.toDouble());
    } else if (type == "bool") {
        // start opposite to the expectation, so that the write is visible
        checkStringRead<bool>(text, !expected.toBool(), ok, expected.toBool());
    } else if (type == "QByteArray") {
        const QByteArray start("start");
        checkStringRead<QByteArray>(text, start, ok, expected.isValid() ? expected.toByteArray() : start);
    } else if (type == "QDate") {
        const QDate start(2000, 1, 1);
        // ignoreMessage also requires the message to appear, so the reader must log exactly this
        // for bad non-empty text, and nothing for empty text.
        if (!expected.isValid() && !text.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, "Date is invalid");
        checkStringRead<QDate>(text, start, ok, expected.isValid() ? expected.toDate() : start);
    } else if (type == "QDateTime") {
        const QDateTime start(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
        if (!expected.isValid() && !text.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, "DateTime is invalid");
        checkStringRead<QDateTime>(text, start, ok, expected.isValid() ? expected.toDateTime() : start);
    } else {
        QFAIL("unknown type");
    }
}

void TestPlHelpers::stringWriters_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    QTest::newRow("true") << toStringValue(true) << "true";
    QTest::newRow("false") << toStringValue(false) << "false";
    QTest::newRow("int") << toStringValue(-42) << "-42";
    QTest::newRow("int64") << toStringValue(qint64(1) << 40) << "1099511627776";
    // Doubles are written with six significant digits, so 1234567 becomes 1.23457e+06.
    QTest::newRow("double six digits") << toStringValue(1234567.0) << "1.23457e+06";
    // The float 0.1 prints as 0.1, not as its wider double expansion.
    QTest::newRow("float") << toStringValue(0.1f) << "0.1";
    QTest::newRow("date") << toStringValue(QDate(2024, 2, 29)) << "2024-02-29";
    QTest::newRow("datetime") << toStringValue(QDateTime(QDate(2024, 3, 1), QTime(12, 0, 5), Qt::UTC))
                              << "2024-03-01T12:00:05Z";
    // Bytes are taken as UTF-8 text.
    QTest::newRow("bytes") << toStringValue(QByteArray("h\xc3\xa9")) << QString::fromUtf8("h\xc3\xa9");
    // A JSON string is written as it is, without quotes or escapes.
    QTest::newRow("json string") << toStringValue(QJsonValue("x\"y")) << "x\"y";
    QTest::newRow("json number") << toStringValue(QJsonValue(0.5)) << "0.5";
    QTest::newRow("json bool") << toStringValue(QJsonValue(true)) << "true";
    // Arrays and objects are written as compact JSON.
    QTest::newRow("json array") << toStringValue(QJsonValue(QJsonArray{1, "a"})) << R"([1,"a"])";
    // JSON null gives a null QString.
    QTest::newRow("json null") << toStringValue(QJsonValue(QJsonValue::Null)) << QString();
    QTest::newRow("json object") << toStringValue(QJsonObject{{"a", 1}}) << R"({"a":1})";
}

void TestPlHelpers::stringWriters()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void TestPlHelpers::listAndMapReaders()
{
    // Elements that do not read are appended with their default value.
    QList<QString> texts{"kept"};
    // 1 reads as "1" and "a" reads as itself. The undefined element fails and adds an empty
    // string, so the reader returns false but still reads every element. It appends to the
    // existing kept entry instead of replacing it.
    QVERIFY(!fromJsonValue(texts, QJsonValue(QJsonArray{1, "a", QJsonValue()})));
    QCOMPARE(texts, (QList<QString>{"kept", "1", "a", ""}));

    QList<int> numbers;
    QVERIFY(!fromJsonValue(numbers, QJsonValue(QJsonArray{5, QJsonValue()})));
    // The failed element is appended as 0, the default int.
    QCOMPARE(numbers, (QList<int>{5, 0}));

    // An empty array succeeds and leaves the two earlier numbers, since the reader does not clear
    // the list.
    QVERIFY(fromJsonValue(numbers, QJsonValue(QJsonArray{})));
    QCOMPARE(numbers.size(), 2);
    QVERIFY(!fromJsonValue(numbers, QJsonValue(QJsonObject{})));
    QCOMPARE(numbers.size(), 2);

    QMap<QString, int> byName{{"a", 1}, {"z", 26}};
    // Maps merge: existing keys are overwritten, new keys are added and others, such as z, stay.
    QVERIFY(fromJsonValue(byName, QJsonValue(QJsonObject{{"a", 9}, {"b", 2}})));
    QCOMPARE(byName, (QMap<QString, int>{{"a", 9}, {"b", 2}, {"z", 26}}));
    // The array under c does not read as an int; the reader returns false but still inserts c with
    // 0.
    QVERIFY(!fromJsonValue(byName, QJsonValue(QJsonObject{{"c", QJsonArray{}}})));
    QCOMPARE(byName.value("c", -1), 0);
    // An array is not a map and is refused.
    QVERIFY(!fromJsonValue(byName, QJsonValue(QJsonArray{})));
}

void TestPlHelpers::primitiveResponse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    // One pair of surrounding quotes is stripped, and escapes inside are not decoded.
    QTest::newRow("quoted") << QByteArray("\"abc\"") << "abc";
    QTest::newRow("bare") << QByteArray("abc") << "abc";
    QTest::newRow("escaped quote stays") << QByteArray(R"("a\"b")") << R"(a\"b)";
    // With a trailing line feed, the quotes are still removed and the line feed is kept.
    QTest::newRow("final line feed") << QByteArray("\"abc\"\n") << "abc\n";
    // A line feed between the quotes leaves the whole body unchanged, quotes included.
    QTest::newRow("two lines") << QByteArray("\"a\nb\"") << "\"a\nb\"";
    // A lone quote is not a pair and is returned unchanged, while two quotes give empty text.
    QTest::newRow("one quote") << QByteArray("\"") << "\"";
    QTest::newRow("empty quoted") << QByteArray("\"\"") << "";
}

void TestPlHelpers::primitiveResponse()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QCOMPARE(fromPrimitiveResponse(body), expected);
}

void TestPlHelpers::fileElement()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    PlHttpFileElement element;
    // A new element is unset until it has a request file name.
    QVERIFY(!element.isSet());
    element.setRequestFileName("a.txt");
    QVERIFY(element.isSet());

    // A file holding an array gives an empty object; one holding an object gives it.
    PlHttpFileElement json;
    // An array body is saved to disk, but the element's JSON value is an empty object. Reading an
    // object then gives that object.
    QVERIFY(json.saveToFile("v", dir.filePath("a.json"), "a.json", "application/json", "[1,2]"));
    QCOMPARE(json.asJsonValue(), QJsonValue(QJsonObject()));
    QVERIFY(json.fromByteArray(R"({"k":1})"));
    QCOMPARE(json.asJsonValue(), QJsonValue(QJsonObject{{"k", 1}}));
    // toStringValue gives the compact JSON of the content.
    QCOMPARE(toStringValue(json), QString(R"({"k":1})"));

    // Writing an array writes an empty object.
    QVERIFY(fromJsonValue(json, QJsonValue(QJsonArray{1})));
    QCOMPARE(QJsonDocument::fromJson(json.asByteArray()).object(), QJsonObject());

    // Text goes into the file.
    QVERIFY(fromStringValue(QString("text"), json));
    QCOMPARE(json.asByteArray(), QByteArray("text"));

    // A missing directory: false, logged, and the element holds the new values.
    PlHttpFileElement missing;
    const QString path = dir.filePath("no/such/dir/x.bin");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Error creating file "));
    // saveToFile returns false when the directory is missing, but still records the variable name,
    // path, request name and mime type.
    QVERIFY(!missing.saveToFile("var", path, "x.bin", "application/octet-stream", "x"));
    QCOMPARE(missing.variableName, QString("var"));
    QCOMPARE(missing.fileName, path);
    QCOMPARE(missing.requestFileName, QString("x.bin"));
    QCOMPARE(missing.mimeType, QString("application/octet-stream"));

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Error opening file "));
    // loadFromFile on the missing file logs an opening error and returns empty bytes.
    QCOMPARE(missing.loadFromFile("v", path, "x", "m"), QByteArray());
}

void TestPlHelpers::bodyForLog_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    // Inside JSON, the values of sensitive keys become *** and all other values stay. signature
    // and tokenAccessLevel count as sensitive.
    QTest::newRow("request with signature")
        << QByteArray(R"({"boxId":"b1","signature":"c2ln","timestamp":"t","tokenAccessLevel":"Player"})")
        << R"({"boxId":"b1","signature":"***","timestamp":"t","tokenAccessLevel":"***"})";
    // Masking reaches objects nested inside arrays and also matches Password with a capital
    // letter. The output is compact, with keys in QJsonObject's sorted order.
    QTest::newRow("nested and in lists") << QByteArray(R"([{"auth":{"access_token":"x","Password":"p"},"n":1}])")
                                         << R"([{"auth":{"Password":"***","access_token":"***"},"n":1}])";
    // A body that is neither an object nor an array is never shown, only its length: 20 bytes,
    // counting the two quotes.
    QTest::newRow("bare token answer") << QByteArray("\"eyJhbGciOi.abc.def\"") << "<20 bytes>";
    // The form body is 26 bytes long, and an empty body gives 0.
    QTest::newRow("form body") << QByteArray("client_secret=s&password=p") << "<26 bytes>";
    QTest::newRow("empty") << QByteArray() << "<0 bytes>";
}

void TestPlHelpers::bodyForLog()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QCOMPARE(PlayerAPI::bodyForLog(body), expected);
}

void TestPlHelpers::urlTemplates_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("names");      // variable names
    QTest::addColumn<QStringList>("values");     // their values
    QTest::addColumn<QStringList>("allowed");    // "|"-joined allowed sets, "" for any
    QTest::addColumn<QString>("expected");       // or the error text

    QTest::newRow("no variables") << "/xw2/webservices/playerapi" << QStringList() << QStringList()
                                  << QStringList() << "/xw2/webservices/playerapi";
    // Each placeholder in braces is replaced by its variable's value. This is allowed when the
    // value is in the allowed set or when the set is empty.
    QTest::newRow("two variables") << "/{base}/{version}" << QStringList{"base", "version"}
                                   << QStringList{"api", "2"} << QStringList{"", "1|2"} << "/api/2";
    // Every occurrence of a placeholder is replaced.
    QTest::newRow("repeated placeholder") << "https://host/{h}/{h}" << QStringList{"h"} << QStringList{"x"}
                                          << QStringList{""} << "https://host/x/x";
    // A value outside a non-empty allowed set makes URL() throw std::runtime_error with this
    // message.
    QTest::newRow("disallowed") << "https://host/{port}/" << QStringList{"port"} << QStringList{"8443"}
                                << QStringList{"443|80"}
                                << "The variable port in the server URL has invalid value 8443.";
    QTest::newRow("allowed") << "https://host/{port}/" << QStringList{"port"} << QStringList{"443"}
                             << QStringList{"443|80"} << "https://host/443/";
    // Variables are checked even when the URL has no placeholder for them.
    QTest::newRow("unused but checked") << "/plain" << QStringList{"zone"} << QStringList{"eu"}
                                        << QStringList{"us"}
                                        << "The variable zone in the server URL has invalid value eu.";
    // A placeholder with no matching variable stays in the text as written.
    QTest::newRow("placeholder without variable") << "/{x}/a" << QStringList() << QStringList() << QStringList()
                                                  << "/{x}/a";
}

void TestPlHelpers::urlTemplates()
{
    QFETCH(QString, url);
    QFETCH(QStringList, names);
    QFETCH(QStringList, values);
    QFETCH(QStringList, allowed);
    QFETCH(QString, expected);

    QMap<QString, PlServerVariable> variables;
    for (int i = 0; i < names.size(); ++i) {
        // SkipEmptyParts turns an empty allowed entry into an empty set, which means any value.
        const QStringList set = allowed.at(i).split('|', Qt::SkipEmptyParts);
        // The second argument is the value substituted into the URL, as the rows show.
        variables.insert(names.at(i), PlServerVariable("d", values.at(i), QSet<QString>(set.begin(), set.end())));
    }
    const PlServerConfiguration config(QUrl(url), "No description provided", variables);
    // URL() is called on a copy, so copying must carry the variables along.
    const PlServerConfiguration copy = config;
    // Rows that expect an error compare the exception text; all other rows compare the URL.
    try {
        QCOMPARE(copy.URL(), expected);
    } catch (const std::runtime_error &error) {
        QCOMPARE(QString::fromUtf8(error.what()), expected);
    }
}

void TestPlHelpers::isoDateTimesAsQtHasThem_data()
{
    QTest::addColumn<QString>("text");
    // The inputs cover valid and invalid ISO forms: leap days, years 0 and 9999, hour 24, second
    // 60, an offset, no zone, milliseconds, a short month, a space, a lower-case z, a letter in
    // the time, and empty text.
    for (const char *text : {"2024-03-01T12:00:05Z", "2024-02-29T23:59:59Z", "2023-02-29T00:00:00Z",
                             "0999-01-01T00:00:00Z", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
                             "2024-03-01T24:00:00Z", "2024-03-01T12:00:60Z", "2024-03-01T12:00:05+01:00",
                             "2024-03-01T12:00:05", "2024-03-01T12:00:05.123Z", "2024-3-01T12:00:05Z",
                             "2024-03-01 12:00:05Z", "2024-03-01T12:00:05z", "2024-03-01T12:0a:05Z", ""})
        QTest::newRow(*text ? text : "empty") << QString::fromLatin1(text);
}

void TestPlHelpers::isoDateTimesAsQtHasThem()
{
    // The date-time readers and writers give what Qt's ISO form gives.
    QFETCH(QString, text);
    // Qt's own parse is the reference. The reader must accept exactly the texts Qt accepts and
    // give the same value and time spec.
    const QDateTime expected = QDateTime::fromString(text, Qt::ISODate);
    QDateTime read;
    QCOMPARE(fromJsonValue(read, QJsonValue(text)), expected.isValid());
    QCOMPARE(read, expected);
    QCOMPARE(read.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(read.timeSpec(), expected.timeSpec());
        // Valid values are written back in Qt's ISODate form.
        QCOMPARE(toJsonValue(read), QJsonValue(expected.toString(Qt::ISODate)));
    }
    const QDateTime withMs = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 5, 250), Qt::UTC);
    // A value with milliseconds is also written as Qt's ISODate form, and an invalid value as
    // empty text.
    QCOMPARE(toStringValue(withMs), withMs.toString(Qt::ISODate));
    QCOMPARE(toStringValue(QDateTime()), QString());
}

void TestPlHelpers::jsonWriterAsQtWrites_data()
{
    QTest::addColumn<QJsonValue>("json");
    // Parses a one-element array and returns its element, the same trick parse uses in the models
    // test.
    const auto parsed = [](const char *text) { return QJsonDocument::fromJson(text).array().first(); };
    // Text with control characters, a NUL, a lone surrogate, non-ASCII characters and DEL, used
    // both as key and as value, so the escaping of the two writers can be compared.
    QString oddText = QStringLiteral("tab\tquote\"slash\\ bell\a nul");
    oddText += QChar(0);
    oddText += QChar(0xd800); // a lone surrogate
    oddText += QStringLiteral(" \u00e9\u20ac\U0001F600 del\x7f");

    QTest::newRow("empty object") << QJsonValue(QJsonObject());
    QTest::newRow("empty array") << QJsonValue(QJsonArray());
    QTest::newRow("nested empties") << parsed(R"([{"a":{},"b":[],"c":[{}],"d":[[]]}])");
    QTest::newRow("scalars") << parsed(R"([{"t":true,"f":false,"n":null,"i":-42,"s":"x"}])");
    // The numbers include negative zero, an inexact sum, huge and tiny exponents, 2^53 + 1, the
    // unsigned 32-bit limit, and the infinities and NaN.
    QTest::newRow("numbers") << QJsonValue(QJsonArray{2.5, 3.0, -0.0, 0.1 + 0.2, 1e21, 1e-7, 1e300, 47.3769,
                                                      qint64(9007199254740993LL), qint64(-1), 4294967295.0,
                                                      qInf(), -qInf(), qQNaN()});
    QTest::newRow("odd text") << QJsonValue(QJsonObject{{oddText, oddText}, {"", ""}});
    // Keys must come out in QJsonObject's sorted order, which sets upper case, lower case and the
    // underscore apart.
    QTest::newRow("keys in order") << parsed(R"([{"b":1,"a":{"z":1,"A":2,"_":3},"B":[1,[2,[3]]]}])");
}

// PlJsonWriter must produce exactly QJsonDocument's indented output for the same value. Every row
// holds an array or an object, the two top-level kinds a QJsonDocument writes.
void TestPlHelpers::jsonWriterAsQtWrites()
{
    QFETCH(QJsonValue, json);
    PlayerAPI::PlJsonWriter out;
    out.value(json);
    const QByteArray expected = json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Indented)
                                               : QJsonDocument(json.toObject()).toJson(QJsonDocument::Indented);
    QCOMPARE(out.text(), expected);
}

void TestPlHelpers::dateTimeFormat()
{
    const QDateTime when(QDate(2024, 3, 1), QTime(12, 0, 5), Qt::UTC);
    QCOMPARE(toStringValue(when), QString("2024-03-01T12:00:05Z"));

    // A pattern changes both reading and writing of date-times for the whole process, which is why
    // this slot is declared last.
    QVERIFY(setDateTimeFormat(QString("dd.MM.yyyy hh:mm:ss")));
    QCOMPARE(toJsonValue(when), QJsonValue("01.03.2024 12:00:05"));
    QDateTime read;
    // Reading uses the same pattern, so day.month.year text now parses.
    QVERIFY(fromJsonValue(read, QJsonValue("02.03.2024 13:00:00")));
    QCOMPARE(read.date(), QDate(2024, 3, 2));

    // A Qt format replaces the text format.
    QVERIFY(setDateTimeFormat(Qt::ISODateWithMs));
    QCOMPARE(toStringValue(when), QString("2024-03-01T12:00:05.000Z"));
    // Restores ISODate, the format in effect at the start of the slot.
    QVERIFY(setDateTimeFormat(Qt::ISODate));
    QCOMPARE(toStringValue(when), QString("2024-03-01T12:00:05Z"));
}

VQ_TEST_MAIN(TestPlHelpers)
#include "tst_plhelpers.moc"
