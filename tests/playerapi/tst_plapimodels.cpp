// The library's own Player API models: what the family tests over every table
// row cannot see (special keys and stems, enumerator names, enumeration lists
// and maps, caller-filled elements, words a carrying model does not know,
// secrets in body logs), and one realistic body per area read and written back.

#include <QJsonArray>
#include <QJsonDocument>

#include "PlBoxType.h"
#include "PlBoxUpdateSystemInfosRequest.h"
#include "PlBoxXmlPlaylistDownloadItem.h"
#include "PlCommitBoxScreenshotRequest.h"
#include "PlCommitPlayerHeartbeatsRequest.h"
#include "PlConfigData.h"
#include "PlEditModeType.h"
#include "PlGetBoxDetailResponse.h"
#include "PlGetBoxUpdatesResponseItem.h"
#include "PlGetZubChangedDataRequest.h"
#include "PlHelpers.h"
#include "PlInitializeBoxRequest.h"
#include "PlIotHubBoxUsageStatus.h"
#include "PlIotHubRegisterEditionRequest.h"
#include "PlIsFileStatus.h"
#include "PlLicenseType.h"
#include "PlPerformanceCounterRequestCommitRequest.h"
#include "PlProvisioningPlayerDetails.h"
#include "PlSaveReportSpotStatisticsRequest.h"
#include "PlSaveSpotStatisticsDetailedRequest.h"
#include "PlScreen.h"
#include "PlScreenType.h"
#include "PlSendBoxHoxMessageRequest.h"
#include "PlSendBoxPublicKeyResponseStatus.h"
#include "PlServiceCodeType.h"
#include "PlServiceStatus.h"
#include "PlSettingType.h"
#include "PlSeverity.h"
#include "PlSystemCategory.h"
#include "PlZubChangedData.h"
#include "vqtest.h"

using namespace PlayerAPI;

// Each enumerator is named as its word; 0 is NO_VALUE.
static_assert(PlIsFileStatus::NO_VALUE == 0 && PlIsFileStatus::New == 1 && PlIsFileStatus::Active == 2
              && PlIsFileStatus::CRCError == 3 && PlIsFileStatus::Error == 4
              && PlIsFileStatus::FinishedWithError == 6 && PlIsFileStatus::CleanupPerformed == 7);
// Compile-time checks pin the numbers behind some enumerators, so renumbering one of them fails
// the build here rather than silently changing what a test compares.
static_assert(PlServiceStatus::Unknown == 1 && PlServiceStatus::StartPending == 3 && PlServiceStatus::Paused == 8);
static_assert(PlSettingType::String == 1 && PlSettingType::Datetime == 4 && PlSettingType::SingleSelection == 7
              && PlSettingType::MultipleString == 9);
static_assert(PlSeverity::Error == 1 && PlSeverity::Todo == 4);
static_assert(PlSystemCategory::Unknown == 1 && PlSystemCategory::SoftwareVersion == 3 && PlSystemCategory::Video == 5);
static_assert(PlEditModeType::Administrator == 1 && PlEditModeType::Basic == 3);
static_assert(PlScreenType::Undefined == 1 && PlScreenType::Rs232 == 2 && PlScreenType::None == 4);
static_assert(PlIotHubBoxUsageStatus::InUseByDifferentCustomer == 4);
// PlBoxType and PlLicenseType enumerators are numbered by their suffix; only the first and the
// highest named ones are pinned.
static_assert(PlBoxType::BoxType1 == 1 && PlBoxType::BoxType12 == 12);
static_assert(PlLicenseType::LicenseType1 == 1 && PlLicenseType::LicenseType45 == 45);
static_assert(PlServiceCodeType::ServiceCode1 == 1 && PlServiceCodeType::ServiceCode8 == 8);

namespace {

// Wraps the text in an array so that a bare string, number or boolean parses as a document too,
// since QJsonDocument only takes an object or array at the top; the single element of that array
// is returned.
QJsonValue parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().first();
}

// The classes a body sample may name.
#define PL_BODY_CLASSES(X) \
    X(PlBoxXmlPlaylistDownloadItem) \
    X(PlGetBoxDetailResponse) \
    X(PlGetBoxUpdatesResponseItem) \
    X(PlConfigData) \
    X(PlScreen) \
    X(PlProvisioningPlayerDetails) \
    X(PlZubChangedData) \
    X(PlBoxUpdateSystemInfosRequest) \
    X(PlCommitBoxScreenshotRequest) \
    X(PlInitializeBoxRequest) \
    X(PlGetZubChangedDataRequest) \
    X(PlIotHubRegisterEditionRequest) \
    X(PlSendBoxHoxMessageRequest) \
    X(PlSaveReportSpotStatisticsRequest)

// Round trip for one model type. The text constructor parses the body, the model must report valid
// and must write back an object equal to the body. The same body, as the only element of an array,
// then goes through the list reader and list writer. QJsonObject compares by content, so key order
// in the sample text does not matter.
template<typename M>
void checkBody(const QJsonObject &body)
{
    // QJsonDocument::toJson writes indented text by default, so the constructor is fed the same
    // form a body would usually have.
    const M model(QString::fromUtf8(QJsonDocument(body).toJson()));
    QVERIFY(model.isValid());
    QCOMPARE(model.asJsonObject(), body);
    QList<M> list;
    // The list reader must succeed when every element is an object the model accepts.
    QVERIFY(fromJsonValue(list, QJsonArray{body}));
    QCOMPARE(toJsonValue(list), QJsonValue(QJsonArray{body}));
}

// Scenario for request models whose elements hold whatever object the caller puts in, with no
// declared fields. A fresh model is unset but valid. Any object read is kept as it is, and a later
// read replaces it. Text that is not an object clears the model. In a list, a non-object element
// is refused but still takes a place.
template<typename M>
void checkCallerFilled()
{
    const M fresh;
    QVERIFY(!fresh.isSet());
    QVERIFY(fresh.isValid());
    // The expected text is the indented form of an empty object: an opening brace, a line feed, a
    // closing brace and a line feed.
    QCOMPARE(fresh.asJson(), QString("{\n}\n"));

    // Whatever the caller puts in comes back whole, nulls and nesting included.
    const QJsonObject record = parse(R"({"boxId":"B-1","at":"2024-03-01T12:00:00Z","cpu":[0.5,null],
                                         "extra":{"deep":{"n":1}}})").toObject();
    M model;
    model.fromJsonObject(record);
    QVERIFY(model.isSet());
    QCOMPARE(model.asJsonObject(), record);
    // The text form must match QJsonDocument's indented output byte for byte, so keys come out in
    // QJsonObject's sorted order.
    QCOMPARE(model.asJson(), QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Indented)));

    // A second read replaces the object instead of merging into it.
    model.fromJsonObject(parse(R"({"other":true})").toObject());
    // Only the second object remains; nothing of the first record is merged in.
    QCOMPARE(model.asJsonObject(), parse(R"({"other":true})").toObject());
    // An array is not an object, so the model goes back to unset instead of keeping the previous
    // content.
    model.fromJson(QStringLiteral("[1,2]"));
    QVERIFY(!model.isSet());

    // As a list body: each element is its object; a non-object is refused.
    QList<M> list;
    // The reader returns false because 5 is not an object, yet it still appends an element for it.
    // The list therefore has two entries, and the second one writes as an empty object.
    QVERIFY(!fromJsonValue(list, parse(R"([{"a":1},5])")));
    QCOMPARE(list.size(), 2);
    QCOMPARE(toJsonValue(list), parse(R"([{"a":1},{}])"));
}

} // namespace

// Each private slot is one QtTest function. bodies_data supplies rows for bodies, which picks the
// model class from the row's name.
class TestPlApiModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void specialKeysAndStems();
    void enumeratorNames();
    void enumerationListsAndMaps();
    void callerFilledElements();
    void unknownWordsInCarryingModels();
    void passwordMaskedInBodyLog();
    void bodies_data();
    void bodies();
    void enumerationBodies();
};

void TestPlApiModels::specialKeysAndStems()
{
    // "categoryIDs" is read and written only in that spelling.
    PlZubElement element(QString(R"({"categoryIDs":[3,4]})"));
    QCOMPARE(element.getCategoryIds(), (QList<qint32>{3, 4}));
    QVERIFY(element.isCategoryIdsSet() && element.isCategoryIdsValid());
    // Neither of the other spellings is read, so the field stays empty, unset and invalid.
    PlZubViewResult result(QString(R"({"categoryIds":[3],"CategoryIDs":[4]})"));
    QVERIFY(result.getCategoryIds().isEmpty());
    QVERIFY(!result.isCategoryIdsSet() && !result.isCategoryIdsValid());
    result.setCategoryIds({5});
    // A field set through the Ids accessor is still written under the capital-ID key.
    QCOMPARE(result.asJsonObject(), parse(R"({"categoryIDs":[5]})").toObject());

    // Keys that begin with "is" keep it after the accessor prefix.
    PlScreen screen(QString(R"({"isPoweredOn":true})"));
    // The accessor is named get plus the whole key, so the key's own is is kept.
    QVERIFY(screen.getIsPoweredOn());
    QVERIFY(screen.isIsPoweredOnSet() && screen.isIsPoweredOnValid());
    PlIotHubRegisterEditionRequestModule module;
    module.setIsVisibleForDefault(false);
    module.setIsDisplayCritical(true);
    QCOMPARE(module.asJsonObject(), parse(R"({"isVisibleForDefault":false,"isDisplayCritical":true})").toObject());
    // A string where a boolean is expected is refused, so the flag is neither set nor valid. The
    // plain bool reader also refuses strings.
    PlProvisioningPlayerDetails details(QString(R"({"isLicensed":"true"})"));
    QVERIFY(!details.isIsLicensedSet() && !details.isIsLicensedValid());
}

void TestPlApiModels::enumeratorNames()
{
    // Words are matched whole, so "Error" is not taken for the end of "CRCError".
    QCOMPARE(PlIsFileStatus(QString("CRCError")).getValue(), PlIsFileStatus::CRCError);
    // Matching ignores case: lower-case error finds Error.
    QCOMPARE(PlIsFileStatus(QString("error")).getValue(), PlIsFileStatus::Error);
    // The text constructor also accepts the word in JSON quotes.
    QCOMPARE(PlSeverity(QString("\"ERROR\"")).getValue(), PlSeverity::Error);
    QCOMPARE(PlScreenType(QString("none")).getValue(), PlScreenType::None);
    QCOMPARE(PlServiceStatus(QString("Unknown")).getValue(), PlServiceStatus::Unknown);
    // Date and Datetime both exist as words, so a prefix match would pick the wrong one in one of
    // the two reads.
    QCOMPARE(PlSettingType(QString("Date")).getValue(), PlSettingType::Date);
    QCOMPARE(PlSettingType(QString("Datetime")).getValue(), PlSettingType::Datetime);

    PlSeverity severity;
    // The enumerator is assigned directly. asJson then writes the word in its declared casing,
    // without quotes.
    severity = PlSeverity::Error;
    QCOMPARE(severity.asJson(), QString("Error"));
    PlScreenType none;
    none = PlScreenType::None;
    QCOMPARE(none.asJson(), QString("None"));
    PlLicenseType license;
    license = PlLicenseType::LicenseType45;
    QCOMPARE(license.asJson(), QString("LicenseType45"));
}

void TestPlApiModels::enumerationListsAndMaps()
{
    // A list of enumerations keeps an unknown word as an unset element.
    QList<PlIsFileStatus> states;
    // Reading succeeds although Paused is not a file status. That element is kept but unset, and
    // case is ignored for crcerror.
    QVERIFY(fromJsonValue(states, parse(R"(["New","crcerror","Paused"])")));
    QCOMPARE(states.size(), 3);
    QCOMPARE(states.at(1).getValue(), PlIsFileStatus::CRCError);
    QVERIFY(!states.at(2).isSet());
    // An unset element is written as the empty string, so the list keeps its length and each
    // element keeps its position.
    QCOMPARE(toJsonValue(states), parse(R"(["New","CRCError",""])"));
    // An object is not a list. The reader returns false and the three earlier elements stay.
    QVERIFY(!fromJsonValue(states, parse(R"({"a":"New"})")));
    QCOMPARE(states.size(), 3);

    // A map from text to an enumeration (the answer of a box-id check).
    QMap<QString, PlIotHubBoxUsageStatus> usage;
    // The value 7 is a number, not a word, so entry B-3 is present but unset. Lower-case
    // inusebydifferenthub still matches.
    QVERIFY(fromJsonValue(usage, parse(R"({"B-2":"inusebydifferenthub","B-1":"Available","B-3":7})")));
    QCOMPARE(usage.value("B-2").getValue(), PlIotHubBoxUsageStatus::InUseByDifferentHub);
    QVERIFY(!usage.value("B-3").isSet());
    // QMap writes keys in sorted order, and the unset B-3 comes back as the empty string.
    QCOMPARE(toJsonValue(usage), parse(R"({"B-1":"Available","B-2":"InUseByDifferentHub","B-3":""})"));

    // The service codes of a configuration: unknown words stay, the list stays valid.
    PlConfigData config(QString(R"({"services":["Player","servicecode2"]})"));
    QVERIFY(config.isServicesSet() && config.isServicesValid());
    QCOMPARE(config.getServices().size(), 2);
    QCOMPARE(config.getServices().at(1).getValue(), PlServiceCodeType::ServiceCode2);
    // The unset first element is written as the empty string, and servicecode2 is written in its
    // declared casing.
    QCOMPARE(config.asJsonObject(), parse(R"({"services":["","ServiceCode2"]})").toObject());
}

// Each of these request types is put through the same caller-filled scenario.
void TestPlApiModels::callerFilledElements()
{
    checkCallerFilled<PlCommitPlayerHeartbeatsRequest>();
    checkCallerFilled<PlPerformanceCounterRequestCommitRequest>();
    checkCallerFilled<PlSaveSpotStatisticsDetailedRequest>();
}

void TestPlApiModels::unknownWordsInCarryingModels()
{
    // A carrying model reads a word it does not know: field flags true,
    // enumeration unset, key not written back.
    PlGetBoxDetailResponse detail(QString(R"({"boxType":"Panel","licenseType":"BoxType1","name":"n"})"));
    QVERIFY(detail.isBoxTypeSet() && detail.isBoxTypeValid());
    QVERIFY(!detail.getBoxType().isSet());
    QVERIFY(detail.isLicenseTypeSet() && !detail.getLicenseType().isSet());
    // Only name is written back; enumeration fields whose value is unset leave out their key.
    QCOMPARE(detail.asJsonObject(), parse(R"({"name":"n"})").toObject());

    // A number without a word is still written, as the empty text.
    PlBoxType type;
    // Casting 13 into the enumeration gives a set value that has no word. The field is then
    // written as the empty string, unlike the unset case above, where the key was dropped.
    type.setValue(PlBoxType::ePlBoxType(13));
    detail.setBoxType(type);
    QCOMPARE(detail.asJsonObject().value("boxType"), QJsonValue(QString()));
    PlLicenseType license;
    license.setValue(PlLicenseType::LicenseType45);
    detail.setLicenseType(license);
    QCOMPARE(detail.asJsonObject().value("licenseType"), QJsonValue("LicenseType45"));
}

// A details model with a root password and one nested screen is logged twice: once as its own text
// and once inside a JSON array. In both cases the password value must be hidden.
void TestPlApiModels::passwordMaskedInBodyLog()
{
    PlProvisioningPlayerDetails details;
    details.setBoxId("B-100234");
    details.setRootPassword("s3cret!pw");
    PlProvisioningScreen screen;
    screen.setNumber(1);
    details.setScreens({screen});

    // The second body wraps the model in an array, so masking must reach into the elements of
    // arrays as well.
    for (const QByteArray &body : {details.asJson().toUtf8(),
                                   QJsonDocument(toJsonValue(QList<PlProvisioningPlayerDetails>{details}).toArray())
                                       .toJson()}) {
        const QString logged = bodyForLog(body);
        // QVERIFY2 prints the logged text when the check fails.
        QVERIFY2(!logged.contains("s3cret"), qPrintable(logged));
        // Only the value is hidden. The key name and other values, such as the box id, must still
        // appear.
        QVERIFY2(logged.contains("rootPassword") && logged.contains("B-100234"), qPrintable(logged));
    }
}

// One row for each class listed in PL_BODY_CLASSES. The model column must equal the class name
// exactly, because bodies compares it with the stringised macro argument.
void TestPlApiModels::bodies_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QJsonValue>("body");

    // fileSize is a string here while screenNo is a number. The round trip in checkBody demands
    // that each value comes back in the same JSON type it was read in.
    QTest::newRow("playlist download item") << "PlBoxXmlPlaylistDownloadItem" << parse(R"json(
        {"remoteFilename":"playlist_2.xml","fileId":"f-2031","screenNo":1,"screenGroupId":4,
         "isDefaultPlaylist":true,"fileSize":"18234"})json");

    // Every key in the body must be a field the model writes back, or the object comparison fails.
    // The empty faxNumber and the false offlineAllowed are expected back too. The nested location
    // objects and the list of them must keep all their keys.
    QTest::newRow("box detail") << "PlGetBoxDetailResponse" << parse(R"json(
        {"boxId":"B-100234","boxType":"BoxType3","licenseType":"LicenseType12","customerSalt":"c2FsdA","name":"Lobby",
         "address":"Main Street 1","postCode":"8001",
         "city":"Zurich","country":"CH","phoneNumber":"+41 44 000 00 00","faxNumber":"","email":"lobby@example.com",
         "hostName":"box-100234","offlineAllowed":false,"additionalProperties":[{"label":"Floor","value":"2"}],
         "latitude":47.3769,"longitude":8.5417,"temperatureUnit":"Celsius","editionGuid":"6f1c2a",
         "categories":[{"id":12,"name":"Entrance","screens":[1,2]}],"pendingTimezone":"Europe/Zurich",
         "location":{"id":5,"parentId":1,"name":"Building A"},
         "locations":[{"id":5,"parentId":1,"name":"Building A"},{"id":1,"parentId":0,"name":"Campus"}]})json");

    // The install times end in Z. The date-time writer gives Z for UTC values, so they compare
    // equal after the round trip.
    QTest::newRow("update item") << "PlGetBoxUpdatesResponseItem" << parse(R"json(
        {"id":77,"jobTypeNr":"Install","installDate":"2024-03-02T00:00:00Z","installTimeFrom":"2024-03-02T02:00:00Z",
         "installTimeTo":"2024-03-02T04:00:00Z","reboot":true,"url":"https://updates.example.com/pkg/77",
         "fileName":"player-5.2.deb","destination":"/tmp/updates","executable":"install.sh",
         "startService":"player","stopService":"player","crc":4023233417})json");

    // Three levels of nesting: modules hold sections, and sections hold settings. type and
    // editMode are enumeration words and accessMode is a number. In the regex, the JSON escape
    // leaves a single backslash in the value.
    QTest::newRow("configuration") << "PlConfigData" << parse(R"json(
        {"services":["ServiceCode1","ServiceCode8"],
         "modules":[{"key":"display","name":"Display","description":"Screen output",
          "sections":[{"key":"power","name":"Power","settings":[
            {"key":"offAt","label":"Switch off at","type":"Time","editMode":"Advanced","value":"22:00",
             "defaultValue":"23:00","description":"Daily switch-off","regex":"^\\d{2}:\\d{2}$","minValue":"00:00",
             "maxValue":"23:59","possibleValues":"","source":"Group","accessMode":2,
             "lastModifiedUtc":"2024-02-28T09:15:00Z"}]}]}],
         "maxLastModifiedDateUtc":"2024-02-28T09:15:00Z"})json");

    // The xml value carries escaped quotes inside a JSON string, and these must be written back
    // the same way.
    QTest::newRow("screen") << "PlScreen" << parse(R"json(
        {"number":1,"config":{"name":"Main","screenType":"Hdmi","useIpcPlugin":false,"xml":"<screen rotate=\"0\"/>"},
         "orientation":0,"isPoweredOn":true,"status":1,"displayName":"Lobby left"})json");
    // This body contains the root password as it is; masking applies only to bodyForLog, not to
    // asJsonObject.
    QTest::newRow("provisioning details") << "PlProvisioningPlayerDetails" << parse(R"json(
        {"id":9,"boxId":"B-100234","timezone":"Europe/Zurich","rootPassword":"s3cret!pw","isLicensed":true,
         "performInitBox":false,"screens":[{"number":1,"screenLayout":"landscape","orientation":0}]})json");

    // sizeBytes is above 32 bits and one crc is negative, so those values must survive the round
    // trip unchanged. categoryIDs appears with its special spelling both in an element and in a
    // view result.
    QTest::newRow("content change set") << "PlZubChangedData" << parse(R"json(
        {"changedElements":[{"guid":"e1f0","externalId":"EXT-1","name":"Menu","lastModified":"2024-03-01T08:00:00Z",
           "elementValues":[{"name":"price","value":"4.50"}],"categoryIDs":[3,4],
           "mediaFiles":[{"id":501,"name":"menu","extension":"png","crc":-1234567,"sizeBytes":5368709120,
             "downloadUrl":"https://cdn.example.com/501","directory":"media/5","lastModified":"2024-03-01T08:00:00Z"}]}],
         "changedCategories":[{"id":3,"externalId":"CAT-3","name":"Food","lastModified":"2024-03-01T07:00:00Z",
           "parentCategoryId":0,"mediaFiles":[{"id":502,"name":"logo","extension":"svg","crc":77,"sizeBytes":2048,
             "downloadUrl":"https://cdn.example.com/502","directory":"media/5","lastModified":"2024-03-01T07:00:00Z"}]}],
         "changedViewResults":[{"id":8,"dataSourceKey":"menu","spotInstanceId":17,
           "pluginInstanceDisplayName":"Menu board","pluginContainerGuid":"c0ffee","pluginContainerShortName":"menu",
           "lastModified":"2024-03-01T08:30:00Z","categoryIDs":[3],"elementGuids":["e1f0"]}],
         "deletedViewResults":[6,7],"createDate":"2024-03-01T09:00:00Z"})json");

    // Each category value is a PlSystemCategory word.
    QTest::newRow("system information") << "PlBoxUpdateSystemInfosRequest" << parse(R"json(
        {"timezone":"Europe/Zurich","editionGuid":"6f1c2a","systemInfos":[
          {"category":"SoftwareVersion","label":"player","value":"5.2.1"},
          {"category":"Network","label":"eth0","value":"up"}]})json");

    // statusNr holds a word rather than a number.
    QTest::newRow("screenshot") << "PlCommitBoxScreenshotRequest" << parse(R"json(
        {"statusNr":"Finished","screenshot":"iVBORw0KGgo="})json");

    // The public key text contains escaped line feeds, which must come back unchanged.
    QTest::newRow("box initialisation") << "PlInitializeBoxRequest" << parse(R"json(
        {"boxId":"B-100234","timezone":"Europe/Zurich","edition":"standard","keyVersion":2,
         "publicKey":"-----BEGIN PUBLIC KEY-----\nMIIBIjANBg\n-----END PUBLIC KEY-----\n","warningMessage":""})json");
    QTest::newRow("content data query") << "PlGetZubChangedDataRequest" << parse(R"json(
        {"lastModifiedViewResult":"2024-03-01T08:30:00Z","lastModifiedCategory":"2024-03-01T07:00:00Z",
         "lastModifiedElement":"2024-03-01T08:00:00Z","existingViewResultIds":[3,7]})json");

    // The module keys with the is prefix follow the rule checked in specialKeysAndStems.
    QTest::newRow("edition registration") << "PlIotHubRegisterEditionRequest" << parse(R"json(
        {"editionGuid":"9a7e","editionName":"Sensors","modules":[{"id":1,"key":"climate","name":"Climate",
          "isVisibleForDefault":true,"isDisplayCritical":false,"description":"Room climate",
          "sections":[{"id":10,"key":"limits","name":"Limits","settings":[
            {"label":"Upper limit","type":"Integer","editMode":"Basic","key":"max","defaultValue":"26",
             "description":"Alarm above","regex":"^[0-9]+$","minValue":"0","maxValue":"50","possibleValues":"",
             "accessMode":1}]}]}]})json");

    // tableId is 2^33, beyond 32 bits, and values is a map from text to text.
    QTest::newRow("notification messages") << "PlSendBoxHoxMessageRequest" << parse(R"json(
        {"messages":[{"uniqueId":"hox-1","module":3,"code":1002,"severity":"Warning","tableId":8589934592,
          "parameter":"disk","createDateUtc":"2024-03-01T10:00:00Z","modifiedDateUtc":"2024-03-01T10:05:00Z",
          "solvedDateUtc":"2024-03-01T11:00:00Z","values":{"free":"512MB","mount":"/data"}}]})json");
    QTest::newRow("spot statistics") << "PlSaveReportSpotStatisticsRequest" << parse(R"json(
        {"screenNr":1,"playDate":"2024-03-01T00:00:00Z","spotCounts":[{"filename":"spot1.mp4","counter":42}]})json");
}

// The macro expands to one if statement per listed class, each comparing the row's name with the
// class name. On a match, the slot returns through checkBody, so reaching QFAIL means the name
// matched no class.
void TestPlApiModels::bodies()
{
    QFETCH(QString, model);
    QFETCH(QJsonValue, body);
    // Rejects a row whose text did not give an object before any model sees it.
    QVERIFY(body.isObject());
#define PL_BODY_CHECK(Class) \
    if (model == QLatin1String(#Class)) \
        return checkBody<Class>(body.toObject());
    PL_BODY_CLASSES(PL_BODY_CHECK)
#undef PL_BODY_CHECK
    QFAIL("no such model");
}

void TestPlApiModels::enumerationBodies()
{
    // The answer of a box-id check: a map of usage states.
    const QJsonValue usageBody = parse(R"({"B-1":"Available","B-2":"InUseBySelf","B-3":"InUseByDifferentHub",
                                           "B-4":"InUseByDifferentCustomer"})");
    QMap<QString, PlIotHubBoxUsageStatus> usage;
    // All four usage words must be read.
    QVERIFY(fromJsonValue(usage, usageBody));
    QCOMPARE(usage.value("B-4").getValue(), PlIotHubBoxUsageStatus::InUseByDifferentCustomer);
    // The map must be written back identical, so each word is written in the same casing it was
    // read in.
    QCOMPARE(toJsonValue(usage), usageBody);

    // The answer of a public-key commit: one JSON string, read by the text constructor.
    const PlSendBoxPublicKeyResponseStatus status(QString("\"AlreadySubmitted\""));
    QCOMPARE(status.getValue(), PlSendBoxPublicKeyResponseStatus::AlreadySubmitted);
    QCOMPARE(status.asJsonValue(), QJsonValue("AlreadySubmitted"));

    // Service states as a request list.
    const QJsonValue statesBody = parse(R"(["Unknown","StartPending","Running","Paused"])");
    QList<PlServiceStatus> states;
    QVERIFY(fromJsonValue(states, statesBody));
    QCOMPARE(states.at(1).getValue(), PlServiceStatus::StartPending);
    // The list is written back identical, in the same order.
    QCOMPARE(toJsonValue(states), statesBody);
}

VQ_TEST_MAIN(TestPlApiModels)
#include "tst_plapimodels.moc"
