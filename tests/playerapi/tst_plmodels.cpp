// The model family: generated object and enumeration models and their rules.

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "PlHelpers.h"
#include "PlModelField.h"
#include "plmodelsamples.h"
#include "vqtest.h"

using namespace PlayerAPI;

namespace {

// Snapshot of one field of a PlTestAll: its value converted by toJsonValue, plus the field's own
// set and valid flags.
struct FieldState
{
    QJsonValue value; // the field's value through its writer
    bool set = false;
    bool valid = false;
};

// Each PL_FIELD line compares the key and, on a match, calls get, is...Set and is...Valid for that
// stem; the key and stem may differ, as "categoryIDs" maps to CategoryIds. An unknown key stops
// the run with qFatal, so the final return is only there to satisfy the compiler.
FieldState fieldOf(const PlTestAll &m, const QString &field)
{
#define PL_FIELD(key, Stem) \
    if (field == QLatin1String(key)) \
        return {toJsonValue(m.get##Stem()), m.is##Stem##Set(), m.is##Stem##Valid()};
    PL_FIELD("text", Text)
    PL_FIELD("count", Count)
    PL_FIELD("big", Big)
    PL_FIELD("flag", Flag)
    PL_FIELD("ratio", Ratio)
    PL_FIELD("when", When)
    PL_FIELD("blob", Blob)
    PL_FIELD("colour", Colour)
    PL_FIELD("part", Part)
    PL_FIELD("texts", Texts)
    PL_FIELD("numbers", Numbers)
    PL_FIELD("parts", Parts)
    PL_FIELD("colours", Colours)
    PL_FIELD("byName", ByName)
    PL_FIELD("partsByName", PartsByName)
    PL_FIELD("listsByName", ListsByName)
    PL_FIELD("categoryIDs", CategoryIds)
#undef PL_FIELD
    qFatal("unknown field");
    return {};
}

// Wraps the text in brackets and takes the first array element, so a bare scalar such as null or
// 42 can be parsed the same way as an object or an array.
QJsonValue parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().first();
}

// Marks rows whose key is left out of the object entirely; fieldReading checks isUndefined to tell
// this apart from an explicit null.
const QJsonValue missing(QJsonValue::Undefined);

// Enumerators are named as their words, numbered from 1 in table order.
static_assert(PlTestColour::NO_VALUE == 0 && PlTestColour::Red == 1 && PlTestColour::DarkGreen == 2
              && PlTestColour::Blue == 3);

} // namespace

class TestPlModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fieldReading_data();
    void fieldReading();
    void newAndEmptyState();
    void writingFollowsFlags();
    void objectIsSet();
    void settersDoNotValidate();
    void readingTwiceAppends();
    void unknownMembersAreSkipped();
    void textForms();
    void enumMatching_data();
    void enumMatching();
    void enumValueAndComparison();
    void equalityAndMetaType();
    void tableModels();
    void sampleModels_data();
    void sampleModels();
    void enumWords_data();
    void enumWords();
};

// Each row gives one field and one JSON value, then the written value and the two flags expected
// after reading it. For example, "count checksum" reads 4294967295 (two to the thirty-second minus
// one) as -1, while 4294967296, 1e10 and -2147483649 all give 0 but still mark the field set and
// valid.
void TestPlModels::fieldReading_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("json");     // missing: key left out
    QTest::addColumn<QJsonValue>("expected"); // written form of the value afterwards
    QTest::addColumn<bool>("set");
    QTest::addColumn<bool>("valid");

    const QJsonValue emptyText("");
    const QJsonValue emptyArray = QJsonArray();
    const QJsonValue emptyObject = QJsonObject();

    // Text fields turn numbers and booleans into their string form; null, a missing key and an
    // array all leave them empty, unset and invalid.
    QTest::newRow("text missing") << "text" << missing << emptyText << false << false;
    QTest::newRow("text null") << "text" << parse("null") << emptyText << false << false;
    QTest::newRow("text string") << "text" << parse("\"abc\"") << parse("\"abc\"") << true << true;
    QTest::newRow("text number") << "text" << parse("1234567") << parse("\"1234567\"") << true << true;
    QTest::newRow("text bool") << "text" << parse("true") << parse("\"true\"") << true << true;
    QTest::newRow("text array") << "text" << parse("[1]") << emptyText << false << false;

    // A string or a fraction leaves count at 0 but still set and valid; only null, a missing key
    // or an object clears the flags.
    QTest::newRow("count missing") << "count" << missing << parse("0") << false << false;
    QTest::newRow("count null") << "count" << parse("null") << parse("0") << false << false;
    QTest::newRow("count number") << "count" << parse("42") << parse("42") << true << true;
    QTest::newRow("count string") << "count" << parse("\"42\"") << parse("0") << true << true;
    QTest::newRow("count fraction") << "count" << parse("3.5") << parse("0") << true << true;
    QTest::newRow("count checksum") << "count" << parse("4294967295") << parse("-1") << true << true;
    QTest::newRow("count past checksums") << "count" << parse("4294967296") << parse("0") << true << true;
    QTest::newRow("count 1e10") << "count" << parse("1e10") << parse("0") << true << true;
    QTest::newRow("count below int") << "count" << parse("-2147483649") << parse("0") << true << true;
    QTest::newRow("count object") << "count" << parse("{}") << parse("0") << false << false;

    QTest::newRow("big string") << "big" << parse("\"42\"") << parse("42") << true << true;
    QTest::newRow("big number") << "big" << parse("1099511627776") << parse("1099511627776") << true << true;
    QTest::newRow("big array") << "big" << parse("[]") << parse("0") << false << false;

    // Booleans and ratios accept only their own JSON type; the string "true" or "1.5" is rejected
    // and clears both flags.
    QTest::newRow("flag true") << "flag" << parse("true") << parse("true") << true << true;
    QTest::newRow("flag string") << "flag" << parse("\"true\"") << parse("false") << false << false;
    QTest::newRow("flag null") << "flag" << parse("null") << parse("false") << false << false;

    QTest::newRow("ratio number") << "ratio" << parse("1.5") << parse("1.5") << true << true;
    QTest::newRow("ratio string") << "ratio" << parse("\"1.5\"") << parse("0") << false << false;

    QTest::newRow("when string") << "when" << parse("\"2024-03-01T12:00:05Z\"") << parse("\"2024-03-01T12:00:05Z\"")
                                 << true << true;
    // A string that is not a date-time and a number are both rejected and write back as an empty
    // string.
    QTest::newRow("when bad string") << "when" << parse("\"soon\"") << emptyText << false << false;
    QTest::newRow("when number") << "when" << parse("5") << emptyText << false << false;

    QTest::newRow("blob base64") << "blob" << parse("\"aGk=\"") << parse("\"aGk=\"") << true << true;
    // An empty string clears the flags just like null does.
    QTest::newRow("blob empty string") << "blob" << parse("\"\"") << emptyText << false << false;
    QTest::newRow("blob null") << "blob" << parse("null") << emptyText << false << false;

    // Enumeration fields: their own flags only say the key was not null.
    QTest::newRow("colour missing") << "colour" << missing << emptyText << true << true;
    QTest::newRow("colour null") << "colour" << parse("null") << emptyText << false << true;
    QTest::newRow("colour word") << "colour" << parse("\"darkgreen\"") << parse("\"DarkGreen\"") << true << true;
    QTest::newRow("colour unknown") << "colour" << parse("\"Purple\"") << emptyText << true << true;
    QTest::newRow("colour number") << "colour" << parse("1") << emptyText << true << true;

    // A nested object missing its required label is still kept and written back, but the field
    // ends up neither set nor valid.
    QTest::newRow("part object") << "part" << parse(R"({"label":"l","size":2})") << parse(R"({"label":"l","size":2})")
                                 << true << true;
    QTest::newRow("part lacks required") << "part" << parse(R"({"size":2})") << parse(R"({"size":2})") << false << false;
    QTest::newRow("part array") << "part" << parse("[]") << emptyObject << false << false;
    QTest::newRow("part null") << "part" << parse("null") << emptyObject << false << false;

    // One element of the wrong type clears the list's flags, but the element is kept in converted
    // or default form: the number 1 becomes "1" and null becomes "".
    QTest::newRow("texts mixed") << "texts" << parse(R"([1,"a",null])") << parse(R"(["1","a",""])") << false << false;
    QTest::newRow("texts strings") << "texts" << parse(R"(["a","b"])") << parse(R"(["a","b"])") << true << true;
    QTest::newRow("texts empty") << "texts" << parse("[]") << emptyArray << true << true;
    QTest::newRow("texts string") << "texts" << parse("\"a\"") << emptyArray << false << false;
    QTest::newRow("numbers with null") << "numbers" << parse("[5,null]") << parse("[5,0]") << false << false;
    QTest::newRow("parts with number") << "parts" << parse(R"([{"label":"a"},5])") << parse(R"([{"label":"a"},{}])")
                                       << false << false;
    // An unknown enumeration word keeps the list set and valid but writes as an empty string.
    QTest::newRow("colours unknown word") << "colours" << parse(R"(["Red","nope"])") << parse(R"(["Red",""])")
                                          << true << true;

    // The map is written with its keys sorted, because QJsonObject orders its keys.
    QTest::newRow("byName strings") << "byName" << parse(R"({"b":"2","a":"1"})") << parse(R"({"a":"1","b":"2"})")
                                    << true << true;
    QTest::newRow("byName null member") << "byName" << parse(R"({"a":null})") << parse(R"({"a":""})") << false << false;
    QTest::newRow("byName array") << "byName" << parse("[]") << emptyObject << false << false;
    QTest::newRow("partsByName") << "partsByName" << parse(R"({"k":{"label":"l"}})") << parse(R"({"k":{"label":"l"}})")
                                 << true << true;

    // The keep-flags map: no object leaves map and flags as they were.
    QTest::newRow("lists two members") << "listsByName" << parse(R"({"b":[18],"a":["x","y"]})")
                                       << parse(R"({"a":["x","y"],"b":["18"]})") << true << true;
    QTest::newRow("lists null member") << "listsByName" << parse(R"({"a":null})") << parse(R"({"a":[]})") << false
                                       << false;
    QTest::newRow("lists empty object") << "listsByName" << parse("{}") << emptyObject << true << true;
    QTest::newRow("lists array") << "listsByName" << parse("[1]") << emptyObject << false << false;
    QTest::newRow("lists missing") << "listsByName" << missing << emptyObject << false << false;

    // Reads through the CategoryIds accessors, whose stem differs from the JSON key.
    QTest::newRow("stem differs from key") << "categoryIDs" << parse("[1,2]") << parse("[1,2]") << true << true;
}

// Builds an object holding only the field under test, or no member when json is undefined, reads
// it into a new model and compares the field's written value and flags with the row.
void TestPlModels::fieldReading()
{
    QFETCH(QString, field);
    QFETCH(QJsonValue, json);
    QFETCH(QJsonValue, expected);
    QFETCH(bool, set);
    QFETCH(bool, valid);

    QJsonObject object;
    if (!json.isUndefined())
        object.insert(field, json);
    PlTestAll model;
    model.fromJsonObject(object);
    const FieldState state = fieldOf(model, field);
    QCOMPARE(state.value, expected);
    QCOMPARE(state.set, set);
    QCOMPARE(state.valid, valid);
}

// A new model has every flag false. Reading any text at all, including broken JSON, an array or an
// empty string, sets the colour field's flags even though the enumeration itself stays unset, and
// the model still writes nothing.
void TestPlModels::newAndEmptyState()
{
    const PlTestAll fresh;
    QVERIFY(!fresh.isSet());
    QVERIFY(!fresh.isValid());
    QVERIFY(!fresh.isColourSet());
    QVERIFY(!fresh.isColourValid());
    QCOMPARE(fresh.getCount(), 0);
    QVERIFY(!fresh.getWhen().isValid());

    for (const char *text : {"{}", "not json", "[1,2]", ""}) {
        PlTestAll model{QString::fromLatin1(text)};
        QVERIFY2(!model.isTextSet() && !model.isTextValid(), text);
        QVERIFY2(model.isColourSet() && model.isColourValid(), text);
        QVERIFY2(!model.getColour().isSet(), text);
        QVERIFY2(!model.isSet(), text);
        QVERIFY2(!model.isValid(), text); // "text" is required and missing
        QCOMPARE(model.asJsonObject(), QJsonObject());
    }

    // Only an enumeration is required: valid after reading nothing.
    PlTestPart part{QString("{}")};
    QVERIFY(!part.isValid());
    PlTestEmpty empty{QString("{}")};
    QVERIFY(empty.isValid());
    QVERIFY(!empty.isSet());
}

// Writing follows the set flags, not the values: an empty but set blob and colour are written as
// "", while an empty list and a partly set nested model are left out of the output.
void TestPlModels::writingFollowsFlags()
{
    PlTestAll model;
    model.setTexts({});                 // set flag, but empty: not written
    model.setBlob(QByteArray());        // set empty bytes: written as ""
    PlTestColour none;
    none.setValue(PlTestColour::NO_VALUE);
    model.setColour(none);              // value 0 but set: written as ""
    PlTestPart partial;
    partial.setLabel("only label");     // nested model not wholly set: left out
    model.setPart(partial);
    model.setNumbers({3});

    QCOMPARE(model.asJsonObject(), parse(R"({"blob":"","colour":"","numbers":[3]})").toObject());
    QVERIFY(model.isTextsSet());

    // The nested model is written only once both its label and its size are set.
    PlTestPart whole = partial;
    whole.setSize(4);
    model.setPart(whole);
    QCOMPARE(model.asJsonObject().value("part"), parse(R"({"label":"only label","size":4})"));
}

// isSet needs every field to be set: PlTestPart becomes set only once size is set as well, even to
// 0, and a full PlTestAll stays unset until categoryIDs is added.
void TestPlModels::objectIsSet()
{
    PlTestPart part;
    part.setLabel("l");
    QVERIFY(!part.isSet());
    part.setSize(0);
    QVERIFY(part.isSet());

    PlTestAll model(QString::fromLatin1(
        R"({"text":"t","count":1,"big":2,"flag":false,"ratio":0,"when":"2024-01-01T00:00:00Z","blob":"AA==",
            "colour":"Red","part":{"label":"p","size":1},"texts":["a"],"numbers":[1],"parts":[{}],"colours":["Blue"],
            "byName":{"a":"b"},"partsByName":{"a":{}},"listsByName":{"a":[]}})"));
    QVERIFY(!model.isSet()); // categoryIDs missing
    model.setCategoryIds({1});
    QVERIFY(model.isSet());
    model.setColour(PlTestColour());
    QVERIFY(!model.isSet()); // the nested enumeration decides, not the field flag
}

// Setters raise only the set flags, so the model stays invalid until a read; after reading
// {"text":"x"} it becomes valid, because text is the one required field.
void TestPlModels::settersDoNotValidate()
{
    PlTestAll model;
    model.setText("t");
    PlTestColour red;
    red.setValue(PlTestColour::Red);
    model.setColour(red);
    QVERIFY(!model.isValid());
    QVERIFY(model.isTextSet());
    QVERIFY(!model.isTextValid());
    QCOMPARE(model.asJsonObject(), parse(R"({"text":"t","colour":"Red"})").toObject());

    model.fromJson(R"({"text":"x"})");
    QVERIFY(model.isValid());
}

// A repeated read appends to lists, merges maps by key so a repeated key adds nothing, and
// overwrites scalars.
void TestPlModels::readingTwiceAppends()
{
    const QJsonObject json = parse(R"({"texts":["a"],"parts":[{"label":"p"}],"byName":{"k":"v"},"text":"t"})").toObject();
    PlTestAll model;
    model.fromJsonObject(json);
    model.fromJsonObject(json);
    QCOMPARE(model.getTexts(), (QList<QString>{"a", "a"}));
    QCOMPARE(model.getParts().size(), 2);
    QCOMPARE(model.getByName().size(), 1);
    QCOMPARE(model.getText(), QString("t"));

    // A second read that lacks a field keeps the earlier value but not its flags.
    model.fromJsonObject(QJsonObject());
    QCOMPARE(model.getText(), QString("t"));
    QVERIFY(!model.isTextSet());
}

// Only exact key matches are read; near misses and unknown members are skipped, wherever they
// appear in the object.
void TestPlModels::unknownMembersAreSkipped()
{
    // Members the model does not know, before, between and after its own keys,
    // and keys that differ only in case or length.
    const PlTestAll model(QString::fromLatin1(
        R"({"A":1,"Text":"no","big":5,"bigger":6,"count":2,"counts":3,"text":"yes","texts":["a"],"z":{"text":"x"}})"));
    QCOMPARE(model.getText(), QString("yes"));
    QCOMPARE(model.getBig(), 5);
    QCOMPARE(model.getCount(), 2);
    QCOMPARE(model.getTexts(), QList<QString>{"a"});
    QVERIFY(!model.isFlagSet() && !model.isPartSet());
    QCOMPARE(model.asJsonObject(), parse(R"({"big":5,"count":2,"text":"yes","texts":["a"]})").toObject());
}

// asJson writes indented text with a trailing newline, and toStringValue of a model gives the same
// text; plain PlObject writes compact text.
void TestPlModels::textForms()
{
    PlTestPart part;
    QCOMPARE(part.asJson(), QString("{\n}\n"));
    part.setLabel("l");
    QCOMPARE(part.asJson(), QString("{\n    \"label\": \"l\"\n}\n"));
    QCOMPARE(toStringValue(part), part.asJson());

    PlObject plain;
    plain.fromJson(R"({ "a" : 1 })");
    QCOMPARE(plain.asJson(), QString(R"({"a":1})"));

    // Text is read up to a NUL character.
    QString withNul = QString::fromLatin1(R"({"label":"a"})");
    // Everything after the NUL is ignored, so the model reads only {"label":"a"} and is valid.
    withNul.append(QChar(0)).append(QStringLiteral("garbage"));
    PlTestPart cut(withNul);
    QCOMPARE(cut.getLabel(), QString("a"));
    QVERIFY(cut.isValid());

    PlTestColour colour(QString("blue"));
    QCOMPARE(toStringValue(colour), QString("Blue"));
}

// Matching ignores case and accepts the word wrapped in double quotes, but does not trim blanks,
// does not accept a lone quote and never matches a non-string.
void TestPlModels::enumMatching_data()
{
    QTest::addColumn<QJsonValue>("json");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("matched");

    QTest::newRow("exact") << QJsonValue("Red") << 1 << true;
    QTest::newRow("small letters") << QJsonValue("red") << 1 << true;
    QTest::newRow("capitals") << QJsonValue("DARKGREEN") << 2 << true;
    QTest::newRow("in quotes") << QJsonValue("\"Blue\"") << 3 << true;
    QTest::newRow("leading blank") << QJsonValue(" Red") << 0 << false;
    QTest::newRow("half quoted") << QJsonValue("\"Red") << 0 << false;
    QTest::newRow("number") << QJsonValue(1) << 0 << false;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 0 << false;
    QTest::newRow("empty") << QJsonValue("") << 0 << false;
}

// fromJsonValue returns true even when no word matches; a failed match leaves value 0 and both
// flags false.
void TestPlModels::enumMatching()
{
    QFETCH(QJsonValue, json);
    QFETCH(int, value);
    QFETCH(bool, matched);

    PlTestColour colour;
    QVERIFY(fromJsonValue(colour, json));
    QCOMPARE(int(colour.getValue()), value);
    QCOMPARE(colour.isSet(), matched);
    QCOMPARE(colour.isValid(), matched);

    // No match leaves an earlier value and flags alone.
    PlTestColour earlier(QString("Blue"));
    earlier.fromJsonValue(json);
    QCOMPARE(int(earlier.getValue()), matched ? value : 3);
    QVERIFY(earlier.isSet());
}

// A default enumeration writes as "". Assigning an enumerator marks it set but not valid, and an
// out-of-range value such as 42 is stored but writes as "".
void TestPlModels::enumValueAndComparison()
{
    PlTestColour colour;
    QCOMPARE(colour.asJsonValue(), QJsonValue(""));
    colour = PlTestColour::Blue;
    QVERIFY(colour.isSet());
    QVERIFY(!colour.isValid()); // setters never validate
    QCOMPARE(colour.asJson(), QString("Blue"));

    colour.setValue(PlTestColour::ePlTestColour(42)); // accepted, has no word
    QCOMPARE(colour.asJsonValue(), QJsonValue(""));

    PlTestColour red(QString("Red"));
    PlTestColour blue;
    blue.setValue(PlTestColour::Blue);
    PlTestColour redUnflagged;
    redUnflagged.setValue(PlTestColour::Red);
    // Equality and ordering compare only the numeric value, so Red (1) is less than Blue (3), and
    // QDebug prints the number 3 rather than the word.
    QVERIFY(red == redUnflagged); // flags take no part
    QVERIFY(red < blue);
    QVERIFY(red != blue);

    PlTestColour copy = red;
    QVERIFY(copy.isValid() && copy.isSet());

    QString printed;
    QDebug(&printed) << blue;
    QCOMPARE(printed.trimmed(), QString("3"));
}

// Models compare by their written objects, so a read model equals one built with setters despite
// different flags. They also travel through QVariant and QMetaType, including as a list.
void TestPlModels::equalityAndMetaType()
{
    PlTestPart a(QString(R"({"label":"x","size":1})"));
    PlTestPart b;
    b.setLabel("x");
    b.setSize(1);
    QVERIFY(a == b); // equal written objects; flags differ
    b.setSize(2);
    QVERIFY(a != b);

    const QVariant variant = QVariant::fromValue(a);
    QCOMPARE(variant.value<PlTestPart>(), a);
    QVERIFY(QMetaType::fromType<PlTestPart>().isEqualityComparable());
    QVERIFY(QMetaType::fromType<QList<PlTestPart>>().isValid());
}

// Models generated from the project tables follow the same rules. A request built with setters is
// set but not valid; a number read into a text field becomes its string, so endpoint 5 reads as
// "5"; a problem with fields missing is valid but not set.
void TestPlModels::tableModels()
{
    // The request of the bearer flow writes exactly its four members.
    PlClientVerificationRequest request;
    request.setBoxId("box-1");
    request.setTimestamp("2024-03-01T12:00:05.000+00:00");
    request.setSignature(QByteArray("\x01\x02\x03\x04", 4));
    // tokenAccessLevel is left out until it is set.
    QCOMPARE(request.asJsonObject().contains("tokenAccessLevel"), false);
    PlTokenAccessLevel level;
    level.setValue(PlTokenAccessLevel::Player);
    request.setTokenAccessLevel(level);
    QCOMPARE(request.asJsonObject(),
             parse(R"({"boxId":"box-1","timestamp":"2024-03-01T12:00:05.000+00:00","signature":"AQIDBA==",
                       "tokenAccessLevel":"Player"})").toObject());
    QVERIFY(request.isSet());
    QVERIFY(!request.isValid());

    PlServiceInfo info(QString(R"({"name":"Fenk","endpoint":5})"));
    QCOMPARE(info.getEndpoint(), QString("5"));
    QVERIFY(info.isEndpointSet());

    PlProblemDetails problem(QString(R"({"title":"Not Found","status":404,"detail":"No such service"})"));
    QCOMPARE(problem.getDetail(), QString("No such service"));
    QCOMPARE(problem.getStatus(), 404);
    QVERIFY(!problem.isInstanceSet());
    QVERIFY(!problem.isSet());
    QVERIFY(problem.isValid());

    // errors is a map of text lists: the number 18 is read as "18", and a plain string in its
    // place leaves the map neither set nor valid.
    PlValidationProblemDetails validation(QString(R"({"errors":{"boxId":["too short","bad"],"n":[18]}})"));
    QCOMPARE(validation.getErrors().value("n"), QList<QString>{"18"});
    QVERIFY(validation.isErrorsSet() && validation.isErrorsValid());
    PlValidationProblemDetails keeps(QString(R"({"errors":"x"})"));
    QVERIFY(!keeps.isErrorsSet() && !keeps.isErrorsValid());
}

// PL_FOR_EACH_SAMPLE calls the row macro once for each class and sample JSON; the class name is
// both the row tag and the name sampleModels dispatches on.
void TestPlModels::sampleModels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sample");
#define PL_SAMPLE_ROW(Class, json) QTest::newRow(#Class) << QString(#Class) << QString::fromUtf8(json);
    PL_FOR_EACH_SAMPLE(PL_SAMPLE_ROW)
#undef PL_SAMPLE_ROW
}

namespace {
// Round-trips one complete sample: reading it must give a valid model that writes back the same
// object and the same indented text. Copies must compare equal, and a new model must differ and
// write nothing. Reading and writing through a PlObject reference, inside a list and through
// QVariant must give the same object.
template<typename M>
void checkSample(const QString &sample)
{
    const QJsonObject expected = QJsonDocument::fromJson(sample.toUtf8()).object();

    // Every field given: valid, set, written back unchanged.
    const M model(sample);
    QVERIFY(model.isValid());
    // An empty sample is a model without fields, which is never set, so isSet is only checked when
    // there is data.
    if (!expected.isEmpty())
        QVERIFY(model.isSet());
    QCOMPARE(model.asJsonObject(), expected);
    QCOMPARE(model.asJson(), QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Indented)));

    // Copies keep everything; a new model differs and writes nothing.
    M copy;
    copy = model;
    QVERIFY(copy == model);
    QCOMPARE(copy.isValid(), model.isValid());
    const M fresh;
    QCOMPARE(fresh.asJsonObject(), QJsonObject());
    QCOMPARE(fresh.asJson(), QString("{\n}\n"));
    QVERIFY(!fresh.isSet());
    if (!expected.isEmpty())
        QVERIFY(fresh != model);

    // Through the base class and the converters.
    M viaBase;
    PlObject &base = viaBase;
    QCOMPARE(fromJsonValue(base, QJsonValue(expected)), true);
    QCOMPARE(toJsonValue(base), QJsonValue(expected));
    QList<M> list;
    QVERIFY(fromJsonValue(list, QJsonValue(QJsonArray{expected, expected})));
    QCOMPARE(list.size(), 2);
    // The new model writes {}, so the indented list text is also checked for an element that has
    // no members.
    list.append(fresh);
    QCOMPARE(toIndentedJson(list),
             QString::fromUtf8(QJsonDocument(toJsonValue(list).toArray()).toJson(QJsonDocument::Indented)));
    QVERIFY(QVariant::fromValue(model).template value<M>() == model);
}
} // namespace

// The PL_SAMPLE_CHECK chain turns the row's name into a checkSample call on the matching class; an
// unmatched name fails the row.
void TestPlModels::sampleModels()
{
    QFETCH(QString, name);
    QFETCH(QString, sample);
#define PL_SAMPLE_CHECK(Class, json) \
    if (name == QLatin1String(#Class)) \
        return checkSample<Class>(sample);
    PL_FOR_EACH_SAMPLE(PL_SAMPLE_CHECK)
#undef PL_SAMPLE_CHECK
    QFAIL("no such model");
}

// The words of each enumeration come as one string separated by '|', in value order from 1.
void TestPlModels::enumWords_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("words");
#define PL_ENUM_ROW(Class, words) QTest::newRow(#Class) << QString(#Class) << QString(words);
    PL_FOR_EACH_ENUM(PL_ENUM_ROW)
#undef PL_ENUM_ROW
}

namespace {
// Value n must write the n-th word, and that word must read back from its exact, lower-case,
// upper-case and quoted forms as value n, set and valid.
template<typename E>
void checkWords(const QStringList &words)
{
    // Every value has a word: ASCII letters and digits that begin with a capital.
    static const QRegularExpression wordForm(QStringLiteral("^[A-Z][A-Za-z0-9]*$"));
    for (int value = 1; value <= words.size(); ++value) {
        E named;
        named.setValue(decltype(named.getValue())(value));
        const QString word = named.asJson();
        QCOMPARE(word, words.at(value - 1));
        QVERIFY2(wordForm.match(word).hasMatch(), qPrintable(QStringLiteral("value %1: \"%2\"").arg(value).arg(word)));
        for (const QString &form : {word, word.toLower(), word.toUpper(), '"' + word + '"'}) {
            E read(form);
            QCOMPARE(int(read.getValue()), value);
            QVERIFY(read.isSet() && read.isValid());
            QCOMPARE(read.asJsonValue(), QJsonValue(word));
        }
    }
    // Unknown text, empty text and a quoted empty string must all leave the enumeration unset, and
    // the first value past the last word writes an empty string.
    E beyond;
    beyond.fromJson(QStringLiteral("NoSuchWordAnywhere"));
    beyond.fromJson(QString());
    beyond.fromJson(QStringLiteral("\"\""));
    QVERIFY(!beyond.isSet());
    beyond.setValue(decltype(beyond.getValue())(words.size() + 1));
    QCOMPARE(beyond.asJsonValue(), QJsonValue(QString()));
}
} // namespace

// The macro's words_ parameter is ignored; the words come from the fetched row, split on '|'.
void TestPlModels::enumWords()
{
    QFETCH(QString, name);
    QFETCH(QString, words);
#define PL_ENUM_CHECK(Class, words_) \
    if (name == QLatin1String(#Class)) \
        return checkWords<Class>(words.split(u'|'));
    PL_FOR_EACH_ENUM(PL_ENUM_CHECK)
#undef PL_ENUM_CHECK
    QFAIL("no such enumeration");
}

VQ_TEST_MAIN(TestPlModels)
#include "tst_plmodels.moc"
