// Every operation of the Player API tables against the HTTP test server: the
// request each sends with sample arguments, and what each documented answer
// (and an undocumented one) gives in its members and signals.

#include "vqtest.h"
#include "logcapture.h"

#include "apicatalog.h"
#include "vqhttptestserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace PlayerAPI;

namespace {

// Turns each apiCatalog() entry into rows of data-driven tests: the _data slots key each row by
// the entry's index, and each test looks the entry up again by that index. init builds a fresh
// test server, network access manager and temporary download directory before every row, and
// cleanup deletes them, so makeApi and the member pointers are only usable between the two. Every
// call is followed by finish, which blocks until the reply's finished signal, and only then are
// the recorded request, the members and the signals checked. The secret-key helpers gather the
// sample body texts that the log lines must not contain, and kBase is the prefix of the server URL
// and of every expected request target.
const QString kBase = QStringLiteral("/xw2/webservices/playerapi");

// Takes bytes holding a JSON array and returns its first element, so a bare value can travel
// wrapped; e.g. [42] yields the number 42.
QJsonValue parsedArrayElement(const QByteArray &wrapped)
{
    return QJsonDocument::fromJson(wrapped).array().first();
}

// Matches the bare signal name against every method, inherited ones included, and the first match
// in method order wins among overloads; an invalid QMetaMethod comes back when none matches.
QMetaMethod signalOf(const QObject *api, const QString &name)
{
    const QMetaObject *mo = api->metaObject();
    for (int i = 0; i < mo->methodCount(); ++i) {
        const QMetaMethod method = mo->method(i);
        if (method.methodType() == QMetaMethod::Signal && QString::fromLatin1(method.name()) == name)
            return method;
    }
    return QMetaMethod();
}

// Values that a debug line must never show (texts of sample fields whose
// names mark them as secrets).
bool isSecretKey(const QString &key)
{
    // The match is a case-insensitive substring test, so keys such as "accessToken" or
    // "PASSWORD_hash" count as secret.
    for (const char *word : { "password", "token", "signature", "secret" }) {
        if (key.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Walks the JSON tree depth-first and appends the string value of each secret-named key, repeating
// duplicates; scalars end the recursion.
void collectSecretTexts(const QJsonValue &value, QStringList &texts)
{
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectSecretTexts(element, texts);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (isSecretKey(it.key()) && it.value().isString())
                texts << it.value().toString();
            // Recursion runs for every value, not only for secret ones, so a secret field nested
            // inside an ordinary object or array is still found.
            collectSecretTexts(it.value(), texts);
        }
    }
}

} // namespace

// Qt Test runs each private slot in turn, each data-driven one once per row of its _data slot,
// with init before and cleanup after every row.
class TestPlayerApiOperations : public QObject
{
    Q_OBJECT

private:
    // All three are recreated by init for each row and deleted and nulled by cleanup.
    VqHttpTestServer *m_server = nullptr;
    QNetworkAccessManager *m_nam = nullptr;
    // The temporary directory is removed with its contents when cleanup deletes it, so the file
    // listings only ever see what the current row downloaded.
    QTemporaryDir *m_downloads = nullptr;

    // The object is parented to the caller's stack QObject and dies with it; the fixed bearer
    // token "tok-1" is the one request() expects in the Authorization header of secured
    // operations.
    PlApiBase *makeApi(const ApiOperationEntry &entry, QObject *parent)
    {
        PlApiBase *api = entry.create(parent);
        api->setNewServerForAllOperations(m_server->url(kBase), QString(), {});
        api->setNetworkAccessManager(m_nam);
        api->setWorkingDirectory(m_downloads->path());
        api->setBearerToken(QStringLiteral("tok-1"));
        return api;
    }

    // The spy only sees emissions made after it exists, so this relies on the finished signal
    // arriving later from the event loop, which wait runs for at most 10000 ms; false means a
    // timeout.
    static bool finish(PlHttpRequestWorker *reply)
    {
        QSignalSpy spy(reply, &PlHttpRequestWorker::on_execution_finished);
        return spy.wait(10000);
    }

    // Each row is named class::operation and carries only the catalogue index.
    static void catalogueRows()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < apiCatalog().size(); ++i) {
            const ApiOperationEntry &e = apiCatalog().at(i);
            QTest::addRow("%s::%s", e.apiClass, e.operation) << i;
        }
    }

private slots:
    void init()
    {
        m_server = new VqHttpTestServer(this);
        QVERIFY(m_server->listen());
        m_nam = new QNetworkAccessManager(this);
        m_downloads = new QTemporaryDir;
        QVERIFY(m_downloads->isValid());
    }

    void cleanup()
    {
        // Undoes the filter rules that request() narrows to one category, so the next row starts
        // from the default logging setup.
        QLoggingCategory::setFilterRules(QString());
        delete m_nam;
        m_nam = nullptr;
        delete m_server;
        m_server = nullptr;
        delete m_downloads;
        m_downloads = nullptr;
    }

    void request_data() { catalogueRows(); }

    // With every optional argument present: method, path and query, headers
    // and body bytes as the server receives them, and the log lines.
    void request()
    {
        QFETCH(int, index);
        const ApiOperationEntry &entry = apiCatalog().at(index);
        // Switches on the log category of this operation's class, e.g. "PlayerAPI." followed by
        // the class name, so LogCapture records its lines.
        const QString category = QStringLiteral("PlayerAPI.") + QString::fromLatin1(entry.apiClass);
        QLoggingCategory::setFilterRules(category + QStringLiteral("=true"));
        LogCapture log({ category });
        QObject owner;
        PlApiBase *api = makeApi(entry, &owner);

        // The answer's content does not matter here; only the request the server receives is
        // checked.
        m_server->enqueue(VqHttpTestServer::Answer::json(200, ""));
        QVERIFY(finish(entry.callWithSamples(api)));
        // Requests accumulate across both calls of this row, so last() is always the one just
        // answered.
        const VqHttpTestServer::Request request = m_server->requests().last();
        QCOMPARE(request.method, QByteArray(entry.method));
        QCOMPARE(request.target, kBase.toUtf8() + entry.sampleTarget);
        // An unsecured operation must send no bearer value, compared against an empty QByteArray.
        QCOMPARE(request.header("Authorization"), entry.secured ? QByteArray("Bearer tok-1") : QByteArray());
        for (const auto &header : entry.sampleHeaders)
            QCOMPARE(request.header(header.first), header.second);

        const QByteArray kind(entry.bodyKind);
        if (kind == "json") {
            // Free-form: sent as given, a string unquoted.
            QCOMPARE(request.body, entry.sampleBody);
        } else if (!kind.isEmpty()) {
            QJsonParseError error;
            // Typed bodies are compared as parsed JSON, so key order does not matter.
            const QJsonDocument sent = QJsonDocument::fromJson(request.body, &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            QCOMPARE(sent, QJsonDocument::fromJson(entry.sampleBody));
            // The raw bytes must still be indented, a newline followed by four spaces, and end in
            // a newline, as QJsonDocument's Indented format writes them.
            QVERIFY2(request.body.endsWith("\n") && request.body.contains("\n    "), request.body.constData());
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        } else {
            // With no body kind nothing at all may be sent.
            QVERIFY(request.body.isEmpty());
        }

        // The request line names the URL, secret parameters masked; a body
        // line never shows a secret field.
        const QStringList lines = log.texts();
        // filter() keeps any line containing the method and a space, e.g. "GET "; exactly one such
        // request line may appear.
        const QStringList requestLines = lines.filter(QString::fromLatin1(entry.method) + QLatin1Char(' '));
        QCOMPARE(requestLines.size(), 1);
        // Only the template's text before the first '{' is checked, e.g. "/players/{id}" gives
        // "/players/", since sample values fill the rest.
        QVERIFY(requestLines.first().contains(QString::fromLatin1(entry.pathTemplate).section(u'{', 0, 0)));
        for (const QByteArray &secret : entry.secretTexts) {
            QVERIFY2(!log.containsText(QString::fromLatin1(secret)), qPrintable(log.all()));
            // An entry listing a secret text also implies its request line shows the "***" mask.
            QVERIFY(requestLines.first().contains(QLatin1String("***")));
        }
        if (!kind.isEmpty()) {
            // logsBody decides whether a body line follows the request line; no other lines may
            // appear.
            QCOMPARE(lines.size(), entry.logsBody ? 2 : 1);
            const QJsonDocument sample = QJsonDocument::fromJson(entry.sampleBody);
            QStringList secretValues;
            // The sample is wrapped in a QJsonValue of its top-level kind so that arrays and
            // objects are walked alike.
            collectSecretTexts(sample.isArray() ? QJsonValue(sample.array()) : QJsonValue(sample.object()), secretValues);
            for (const QString &value : std::as_const(secretValues))
                QVERIFY2(!log.containsText(value), qPrintable(log.all()));
        }

        // With every optional argument absent: no query, and no body unless
        // the body is free-form (then an empty one).
        m_server->enqueue(VqHttpTestServer::Answer::json(200, ""));
        // The same object is reused, so anything the sample call left behind would show up here.
        QVERIFY(finish(entry.call(api)));
        const VqHttpTestServer::Request bare = m_server->requests().last();
        QCOMPARE(bare.target, kBase.toUtf8() + entry.expectedPath);
        QVERIFY(bare.body.isEmpty());
        // Every header the sample call set must be absent now.
        for (const auto &header : entry.sampleHeaders)
            QVERIFY(!bare.hasHeader(header.first));
    }

    // Each entry's documented codes are joined by 502 as the undocumented case; e.g. codes {200,
    // 404} give rows 200, 404 and 502.
    void answers_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("status");
        for (int i = 0; i < apiCatalog().size(); ++i) {
            const ApiOperationEntry &e = apiCatalog().at(i);
            for (int status : e.documentedCodes + QList<int> { 502 })
                QTest::addRow("%s::%s %d", e.apiClass, e.operation, status) << i << status;
        }
    }

    // Each documented status, fed a sample body: the member it fills, the
    // value of the result and the summary the signal carries; a download's
    // 2xx answer lands as a file.
    void answers()
    {
        QFETCH(int, index);
        QFETCH(int, status);
        const ApiOperationEntry &entry = apiCatalog().at(index);
        const QString op = QString::fromLatin1(entry.operation);
        QObject owner;
        PlApiBase *api = makeApi(entry, &owner);
        // Only 200 counts as success: it expects the signal ending in "Signal", every other status
        // the one ending in "SignalE".
        const bool success = status == 200;
        const QMetaMethod first = signalOf(api, op + (success ? QLatin1String("Signal") : QLatin1String("SignalE")));
        QVERIFY(first.isValid());
        QSignalSpy firstSpy(api, first);

        // The per-status detail, e.g. "d404", shows which problem member a status filled.
        const QByteArray detail = "d" + QByteArray::number(status);
        // The explicit size keeps the bytes after the embedded zero, which a plain C-string
        // constructor would drop.
        const QByteArray fileBytes("file \x00\x01 bytes", 14);
        if (success && entry.download) {
            m_server->enqueue(VqHttpTestServer::Answer::withHeaders(
                200, { { "Content-Type", "application/octet-stream" }, { "Content-Disposition", "attachment; filename=f.bin" } },
                fileBytes));
        } else if (success) {
            m_server->enqueue(VqHttpTestServer::Answer::json(200, entry.sampleAnswer));
        } else {
            // Error answers carry a problem body whose detail field is the per-status text.
            m_server->enqueue(VqHttpTestServer::Answer::json(status, R"({"title":"t","detail":")" + detail + R"("})"));
        }
        PlHttpRequestWorker *reply = entry.call(api);
        QVERIFY(finish(reply));
        QCOMPARE(firstSpy.count(), 1);
        // An undocumented status must report -1 as its response code, a documented one the status
        // itself.
        QCOMPARE(entry.responseCode(reply), entry.documentedCodes.contains(status) ? status : -1);

        // Which problem member the status filled.
        const bool documented = entry.documentedCodes.contains(status);
        // Only the member of the answered status holds the detail and all others stay empty; e.g.
        // for 404 only errorDetail(reply, 404) gives "d404".
        for (int code : entry.errorModelCodes)
            QCOMPARE(entry.errorDetail(reply, code), QString::fromLatin1(code == status ? detail : QByteArray()));
        // Code 0 asks for the default member, filled only by an undocumented status such as 502.
        if (entry.hasDefault)
            QCOMPARE(entry.errorDetail(reply, 0), QString::fromLatin1(documented ? QByteArray() : detail));

        if (entry.hasResult) {
            // Read from the sample answer, or else untouched.
            const QJsonValue value = entry.resultJson(reply);
            // On failure the result must keep the value a fresh object starts with.
            QCOMPARE(value, success ? parsedArrayElement(entry.expectedResult) : entry.initialResult());
            // The first signal carries the result as its summary.
            QCOMPARE(entry.summaryJson(firstSpy.first().first()), value);
        }

        // Hidden files are listed too, so a dot-named leftover still fails the empty check.
        const QStringList files = QDir(m_downloads->path()).entryList(QDir::Files | QDir::Hidden);
        if (entry.download && success) {
            QCOMPARE(files, QStringList { QStringLiteral("f.bin") });
            // The worker records the name taken from the Content-Disposition header.
            QCOMPARE(reply->getHttpFileElement().requestFileName, QStringLiteral("f.bin"));
            QFile saved(m_downloads->filePath(QStringLiteral("f.bin")));
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), fileBytes);
        } else {
            QVERIFY(files.isEmpty());
        }
    }

    void downloads_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("disposition"); // empty: none sent
        QTest::addColumn<bool>("ownDirectory");      // the operation object names a working directory
        QTest::addColumn<QString>("saved");          // the file left behind; empty: none
        for (int i = 0; i < apiCatalog().size(); ++i) {
            const ApiOperationEntry &e = apiCatalog().at(i);
            if (!e.download)
                continue;
            // The expected name f.bin shows that the leading "../" is dropped, so the file lands
            // inside the directory and not in its parent.
            QTest::addRow("%s::%s attachment, no working directory", e.apiClass, e.operation)
                << i << QByteArray("attachment; filename=../f.bin") << false << QStringLiteral("f.bin");
            QTest::addRow("%s::%s inline", e.apiClass, e.operation)
                << i << QByteArray("inline; filename=f.bin") << true << QString();
            QTest::addRow("%s::%s no disposition", e.apiClass, e.operation) << i << QByteArray() << true << QString();
        }
    }

    // A download's 200 answer by its disposition: an attachment becomes a
    // file (in the current directory of the moment the call was made when
    // the operation object names no directory), any other disposition is
    // left unread, and without one the body is kept. The success signals
    // follow in every case.
    void downloads()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, disposition);
        QFETCH(bool, ownDirectory);
        QFETCH(QString, saved);
        const ApiOperationEntry &entry = apiCatalog().at(index);
        QObject owner;
        PlApiBase *api = makeApi(entry, &owner);
        // The SignalFull spy checks below that success is signalled once, carrying the worker.
        QSignalSpy succeeded(api, signalOf(api, QString::fromLatin1(entry.operation) + QLatin1String("SignalFull")));

        const QByteArray fileBytes("file \x00\x01 bytes", 14);
        QList<VqHttpTestServer::Header> headers { { "Content-Type", "application/octet-stream" } };
        if (!disposition.isEmpty())
            headers.append({ "Content-Disposition", disposition });
        m_server->enqueue(VqHttpTestServer::Answer::withHeaders(200, headers, fileBytes));
        PlHttpRequestWorker *reply = nullptr;
        if (ownDirectory) {
            reply = entry.call(api);
        } else {
            // With no working directory the download goes to the current directory; the guard
            // restores the old one when this block ends, before the reply finishes, so the file
            // must follow the directory current at call time.
            api->setWorkingDirectory(QString());
            const QString before = QDir::currentPath();
            const auto restore = qScopeGuard([&before] { QDir::setCurrent(before); });
            QVERIFY(QDir::setCurrent(m_downloads->path()));
            reply = entry.call(api);
        }
        QVERIFY(finish(reply));
        QCOMPARE(succeeded.count(), 1);
        // The signal's first argument must be the very worker the call returned.
        QCOMPARE(succeeded.first().first().value<PlHttpRequestWorker *>(), reply);
        QVERIFY2(reply->isValid(), qPrintable(reply->error_str));

        const QStringList files = QDir(m_downloads->path()).entryList(QDir::Files | QDir::Hidden);
        const PlHttpFileElement element = reply->getHttpFileElement();
        if (saved.isEmpty()) {
            QVERIFY(files.isEmpty());
            QVERIFY(!element.isSet());
            // An inline answer leaves response empty, while a missing disposition keeps the body
            // there.
            QCOMPARE(reply->response, disposition.isEmpty() ? fileBytes : QByteArray());
        } else {
            QCOMPARE(files, QStringList { saved });
            QCOMPARE(element.requestFileName, saved);
            // Canonical paths are compared so a relative fileName or a symlinked temporary path
            // still matches.
            QCOMPARE(QFileInfo(element.fileName).canonicalFilePath(),
                     QFileInfo(m_downloads->filePath(saved)).canonicalFilePath());
            QFile file(m_downloads->filePath(saved));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), fileBytes);
            // A body saved as a file is not also kept in response.
            QVERIFY(reply->response.isEmpty());
        }
    }
};

VQ_TEST_MAIN(TestPlayerApiOperations)
#include "tst_playerapioperations.moc"
