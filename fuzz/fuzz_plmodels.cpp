// Player API answers: the first byte chooses the runtime's value readers (0)
// or a generated model or enumeration (every row of the model tables, in
// table order, from 1 on, wrapping round); the rest is the JSON text of the
// answer. The generated lists give more than the class per row; only the
// class is used.

#include "fuzzsupport.h"

#include "PlHelpers.h"
#include "PlModelField.h"
#include "fuzzmodels.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <iterator>

using namespace PlayerAPI;

namespace {

template<typename M>
void readModel(const QByteArray &body)
{
    M model;
    model.fromJson(QString::fromUtf8(body));
    (void)model.isValid();
    (void)model.isSet();
    const QJsonObject written = model.asJsonObject();
    // The text written straight from the model is the text of its object.
    vqfuzz::check(model.asJson() == QString::fromUtf8(QJsonDocument(written).toJson(QJsonDocument::Indented)),
                  "model text differs from the text of its object", QJsonDocument(written).toJson());

    // What a model writes, another reads and writes again unchanged.
    M again;
    again.fromJsonObject(written);
    vqfuzz::check(again.asJsonObject() == written, "model written differently after reading its own output",
                  QJsonDocument(written).toJson(QJsonDocument::Compact));

    // Reading appends to what the model holds; that must be safe too.
    model.fromJsonObject(written);
    M copy = model;
    vqfuzz::check(copy == model, "copy differs");

    QList<M> list;
    (void)fromJsonValue(list, QJsonDocument::fromJson(body).array());
    vqfuzz::check(toIndentedJson(list)
                      == QString::fromUtf8(QJsonDocument(toJsonValue(list).toArray()).toJson(QJsonDocument::Indented)),
                  "list text differs from the text of its array");
    QMap<QString, M> map;
    (void)fromJsonValue(map, QJsonDocument::fromJson(body).object());
}

template<typename E>
void readEnum(const QByteArray &body)
{
    E value;
    value.fromJson(QString::fromUtf8(body));
    (void)value.isValid();
    (void)value.asJson();
    const QJsonValue written = value.asJsonValue();
    E again;
    again.fromJsonValue(written);
    vqfuzz::check(again.asJsonValue() == written, "enumeration written differently after reading its own output");

    // A JSON value of any kind, as it comes inside an object.
    const QJsonArray wrapped = QJsonDocument::fromJson("[" + body + "]").array();
    if (!wrapped.isEmpty()) {
        E fromValue;
        (void)PlayerAPI::fromJsonValue(static_cast<PlEnum &>(fromValue), wrapped.first());
    }
}

template<typename T>
void readValue(const QJsonValue &json, const QString &text)
{
    T value{};
    (void)fromJsonValue(value, json);
    (void)toJsonValue(value);
    T fromText{};
    (void)fromStringValue(text, fromText);
    (void)toStringValue(fromText);
    QList<T> list;
    (void)fromJsonValue(list, json);
    QMap<QString, T> map;
    (void)fromJsonValue(map, json);
}

void readValues(const QByteArray &body)
{
    const QString text = QString::fromUtf8(body);
    const QJsonArray wrapped = QJsonDocument::fromJson("[" + body + "]").array();
    const QJsonValue json = wrapped.isEmpty() ? QJsonValue(text) : wrapped.first();
    readValue<QString>(json, text);
    readValue<int>(json, text);
    readValue<qint64>(json, text);
    readValue<bool>(json, text);
    readValue<float>(json, text);
    readValue<double>(json, text);
    readValue<QDateTime>(json, text);
    readValue<QDate>(json, text);
    readValue<QByteArray>(json, text);
    readValue<PlObject>(json, text);
    readValue<PlEnum>(json, text);
    readValue<PlHttpFileElement>(json, text);
    QJsonValue any;
    (void)fromJsonValue(any, json);
    (void)dateTimeFromText(text);
    (void)bodyForLog(body);
    (void)fromPrimitiveResponse(body);
}

using Reader = void (*)(const QByteArray &);

const Reader readers[] = {
    &readValues,
#define FUZZ_MODEL(Class, ...) &readModel<Class>,
    PL_FOR_EACH_SAMPLE(FUZZ_MODEL)
#undef FUZZ_MODEL
#define FUZZ_ENUM(Class, ...) &readEnum<Class>,
    PL_FOR_EACH_ENUM(FUZZ_ENUM)
#undef FUZZ_ENUM
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vqfuzz::quietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const Reader reader = readers[data[0] % std::size(readers)];
    reader(vqfuzz::bytes(data + 1, size - 1));
    return 0;
}
