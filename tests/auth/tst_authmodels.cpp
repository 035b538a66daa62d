/*
 * Data-driven Qt tests of generated models: each test has a _data table whose rows the test
 * function fetches, builds a model from, either through setters or by parsing a JSON text, and
 * checks through getters, set and valid flags or the JSON the model writes. The rows pin down edge
 * cases: an empty versus an absent value, case and quotes in enum words, null or wrongly typed
 * members, and bodies that are not JSON. VQ_TEST_MAIN runs the class, and the moc include supplies
 * what Q_OBJECT needs.
 */
#include "vqtest.h"

#include "PlClientVerificationRequest.h"
#include "PlProblemDetails.h"
#include "PlServiceInfo.h"
#include "PlTokenAccessLevel.h"
#include "PlValidationProblemDetails.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace PlayerAPI;

// The models on the road to the messaging service: the token request, the
// service information of discovery and the error bodies.
class TestAuthModels : public QObject
{
    Q_OBJECT

private slots:
    void tokenRequestMembers_data()
    {
        QTest::addColumn<bool>("setSignature");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("expected");
        // A signature that was set but is empty is still written, as "", while a signature never
        // set is left out entirely.
        QTest::newRow("empty signature is written empty") << true << QByteArray() << 1
                                                           << R"({"signature":"","tokenAccessLevel":"Player"})";
        QTest::newRow("signature never set is left out") << false << QByteArray() << 1 << R"({"tokenAccessLevel":"Player"})";
        // The two bytes 0xff 0xfe are written as base64 "//4=". Level 0 stores a default-built
        // level, which leaves the member out.
        QTest::newRow("level never given is left out") << true << QByteArray("\xff\xfe", 2) << 0 << "{\"signature\":\"/" "/4=\"}";
        QTest::newRow("level Full") << false << QByteArray() << 2 << R"({"tokenAccessLevel":"Full"})";
    }

    void tokenRequestMembers()
    {
        QFETCH(bool, setSignature);
        QFETCH(QByteArray, signature);
        QFETCH(int, level);
        QFETCH(QString, expected);
        PlClientVerificationRequest request;
        if (setSignature)
            request.setSignature(signature);
        if (level) {
            PlTokenAccessLevel value;
            // The int from the row is cast straight to the enum; in these rows 1 writes "Player"
            // and 2 writes "Full".
            value.setValue(PlTokenAccessLevel::ePlTokenAccessLevel(level));
            request.setTokenAccessLevel(value);
        } else {
            request.setTokenAccessLevel(PlTokenAccessLevel());
        }
        // The comparison is between JSON objects, so the order of members does not matter.
        QCOMPARE(request.asJsonObject(), QJsonDocument::fromJson(expected.toUtf8()).object());
    }

    void tokenAccessLevelWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        // A level word is read without regard to case and with its quotes stripped. An unknown
        // word gives 0 and counts as not set.
        QTest::newRow("standard") << "standard" << 3;
        QTest::newRow("STANDARD") << "STANDARD" << 3;
        QTest::newRow("quoted Player") << "\"Player\"" << 1;
        QTest::newRow("other word") << "Admin" << 0;
    }

    void tokenAccessLevelWords()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        PlTokenAccessLevel level(text);
        QCOMPARE(int(level.getValue()), value);
        QCOMPARE(level.isSet(), value != 0);
    }

    void serviceInfo_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("endpointSet");
        // A missing or null endpoint and a body that is not an object all give an empty endpoint
        // that is not set. The model stays valid in every row, and isSet stays false even when the
        // endpoint is set.
        QTest::newRow("no endpoint") << R"({"name":"Fenk"})" << "" << false;
        QTest::newRow("null endpoint") << R"({"name":"Fenk","endpoint":null})" << "" << false;
        QTest::newRow("not an object") << R"(["x"])" << "" << false;
        // A number endpoint is read as the text "5" and counts as set.
        QTest::newRow("number endpoint") << R"({"endpoint":5})" << "5" << true;
    }

    void serviceInfo()
    {
        QFETCH(QString, body);
        QFETCH(QString, endpoint);
        QFETCH(bool, endpointSet);
        PlServiceInfo info(body);
        QCOMPARE(info.getEndpoint(), endpoint);
        QCOMPARE(info.isEndpointSet(), endpointSet);
        QVERIFY(info.isValid());
        QVERIFY(!info.isSet());
    }

    void problemDetailsStatus_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("statusSet");
        QTest::newRow("number") << R"({"status":404})" << 404 << true;
        // A status given as text or as a fraction counts as set but reads as 0. Only a body that
        // is not JSON leaves the status unset, and the model is valid in every row.
        QTest::newRow("digits as text") << R"({"status":"404"})" << 0 << true;
        QTest::newRow("fraction") << R"({"status":404.5})" << 0 << true;
        QTest::newRow("not json") << "<html>" << 0 << false;
    }

    void problemDetailsStatus()
    {
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(bool, statusSet);
        PlProblemDetails details(body);
        QCOMPARE(details.getStatus(), status);
        QCOMPARE(details.isStatusSet(), statusSet);
        QVERIFY(details.isValid());
    }

    void validationErrors_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("errorsSet");
        QTest::addColumn<bool>("errorsValid");
        QTest::addColumn<QString>("writtenBack");
        // A null member keeps its key but leaves errors neither set nor valid, and it is written
        // back as an empty array. An empty object is set and valid, yet no errors member is
        // written.
        QTest::newRow("null member") << R"({"errors":{"a":null}})" << QStringList { "a" } << false << false << R"({"a":[]})";
        QTest::newRow("empty object") << R"({"errors":{}})" << QStringList() << true << true << "";
        QTest::newRow("array") << R"({"errors":["x"]})" << QStringList() << false << false << "";
    }

    void validationErrors()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, keys);
        QFETCH(bool, errorsSet);
        QFETCH(bool, errorsValid);
        QFETCH(QString, writtenBack);
        PlValidationProblemDetails details(body);
        QCOMPARE(details.getErrors().keys(), keys);
        QCOMPARE(details.isErrorsSet(), errorsSet);
        QCOMPARE(details.isErrorsValid(), errorsValid);
        QVERIFY(!details.isSet());
        const QJsonObject json = details.asJsonObject();
        // An empty writtenBack means the written JSON must have no errors member at all.
        if (writtenBack.isEmpty())
            QVERIFY(!json.contains("errors"));
        else
            QCOMPARE(json.value("errors").toObject(), QJsonDocument::fromJson(writtenBack.toUtf8()).object());
    }
};

VQ_TEST_MAIN(TestAuthModels)
#include "tst_authmodels.moc"
