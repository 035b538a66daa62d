// The request worker against a scripted HTTP server on 127.0.0.1.

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include "PlHttpRequest.h"
#include "vqhttptestserver.h"
#include "vqtest.h"

using namespace PlayerAPI;
using Header = VqHttpTestServer::Header;

// Drives PlHttpRequestWorker against a local VqHttpTestServer and checks what it sends and how it
// handles each answer: request line, query and body layout, multipart bodies, response decoding,
// attachment saving, status validity, time-outs and TLS. Each test slot gets a fresh server,
// network manager and temporary directory from init(), and cleanup() deletes them again, so no
// slot sees another's queued answers or recorded requests. Most slots queue an answer with
// enqueue(), build a PlHttpRequestInput for a server URL and call run(). run() executes the worker
// and waits for its one on_execution_finished signal; then the server's recorded requests and the
// worker's fields are checked. Answer is registered as a metatype so that downloadOutcomes_data
// can use it as a column type.
Q_DECLARE_METATYPE(VqHttpTestServer::Answer)

namespace {

// Compresses at level 7 in gzip framing through the worker's own compress(), so the rows and
// checks use the same codec the worker exposes.
QByteArray gzip(const QByteArray &data)
{
    return PlHttpRequestWorker::compress(data, 7, PlHttpRequestWorker::Gzip);
}

// Same as gzip() but in zlib framing; the deflate rows use it.
QByteArray zlibStream(const QByteArray &data)
{
    return PlHttpRequestWorker::compress(data, 7, PlHttpRequestWorker::Zlib);
}

// Turns a flat name, value, name, value list into headers as UTF-8 bytes. A trailing name with no
// value is dropped because the loop needs i + 1 in range. Example: {"a", "1", "b"} gives the
// single header a: 1.
QList<Header> headerList(const QStringList &pairs)
{
    QList<Header> list;
    for (int i = 0; i + 1 < pairs.size(); i += 2)
        list.append({pairs.at(i).toUtf8(), pairs.at(i + 1).toUtf8()});
    return list;
}

} // namespace

// QtTest fixture. The framework runs each private slot, and a slot ending in _data supplies the
// rows that its namesake then runs once per row.
class TestPlHttpRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void requestLayout_data();
    void requestLayout();
    void multipart();
    void attributeEncoding_data();
    void attributeEncoding();
    void responseBody_data();
    void responseBody();
    void attachments_data();
    void attachments();
    void attachmentsIntoCurrentDirectory_data();
    void attachmentsIntoCurrentDirectory();
    void attachmentFailures();
    void downloadOutcomes_data();
    void downloadOutcomes();
    void statusAndValidity_data();
    void statusAndValidity();
    void responseHeaders();
    void replyWithoutStatus();
    void timeOutEmitsOnce();
    void zeroTimeOutMeansNoLimit();
    void destroyedInFlight();
    void compression();
    void tlsWithDefaultConfiguration();

private:
    // Runs one exchange against the server and waits for its end.
    bool run(PlHttpRequestWorker &worker, PlHttpRequestInput &input);
    // Saves an attachment answer with the given disposition into dir, named
    // as the disposition says (empty: a braced UUID); without a working
    // directory of its own the worker saves into the process's current
    // directory as it was when the worker was built.
    void checkAttachment(const QByteArray &disposition, const QString &name, bool ownDirectory);

    // Recreated for every slot. The server and manager have this object as parent but are deleted
    // explicitly in cleanup(); dir has no parent and is freed only there.
    VqHttpTestServer *server = nullptr;
    QNetworkAccessManager *manager = nullptr;
    QTemporaryDir *dir = nullptr;
};

// Runs before every test slot. listen() is checked at once because most URLs built later come from
// server->url().
void TestPlHttpRequest::init()
{
    server = new VqHttpTestServer(this);
    QVERIFY(server->listen());
    manager = new QNetworkAccessManager(this);
    // QTemporaryDir removes its directory and contents when deleted, so each slot starts with an
    // empty directory; the attachment checks count the files in it.
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
}

// Runs after every slot, also after a failed one; deleting dir removes every file a slot saved.
void TestPlHttpRequest::cleanup()
{
    delete server;
    delete manager;
    delete dir;
}

// Starts the exchange and runs the event loop for up to ten seconds until the finished signal
// arrives. Returns true only when exactly one signal came and its argument is this worker. A
// time-out or a doubled signal both give false, which the callers turn into a failure through
// QVERIFY.
bool TestPlHttpRequest::run(PlHttpRequestWorker &worker, PlHttpRequestInput &input)
{
    // Created before execute() so that a signal emitted during that call is counted as well.
    QSignalSpy finished(&worker, &PlHttpRequestWorker::on_execution_finished);
    worker.execute(&input);
    if (!finished.wait(10000))
        return false;
    return finished.size() == 1 && finished.first().first().value<PlHttpRequestWorker *>() == &worker;
}

// Each row sends one request and names what the server must record: method, target with query,
// body and Content-Type, plus the layout the worker writes back into the input. With NOT_SET, a
// GET puts its variables into the query and ends as ADDRESS. POST, PUT, DELETE and lower-case
// verbs end as URL_ENCODED.
void TestPlHttpRequest::requestLayout_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<int>("layout");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("vars");     // name, value, ...
    QTest::addColumn<QStringList>("headers");  // name, value, ...
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("sentMethod");
    QTest::addColumn<QByteArray>("sentTarget");
    QTest::addColumn<QByteArray>("sentBody");
    QTest::addColumn<QByteArray>("contentType"); // empty: none sent
    QTest::addColumn<int>("layoutAfter");

    // Given as b before a, so the rows also check that the variables go out ordered by name, not
    // by insertion; the blank in x y checks the %20 encoding.
    const QStringList ab{"b", "2", "a", "x y"};
    // A GET with no body sends no Content-Type at all, and a custom header passes through
    // unchanged.
    QTest::newRow("get plain") << "GET" << int(NOT_SET) << "/p" << QStringList() << QStringList{"X-Token", "t1"}
                               << QByteArray() << QByteArray("GET") << QByteArray("/p") << QByteArray() << QByteArray()
                               << int(ADDRESS);
    QTest::newRow("get variables") << "GET" << int(NOT_SET) << "/p" << ab << QStringList() << QByteArray()
                                   << QByteArray("GET") << QByteArray("/p?a=x%20y&b=2") << QByteArray() << QByteArray()
                                   << int(ADDRESS);
    // A query already in the path stays first, and the variables follow after an &.
    QTest::newRow("get joins a query") << "GET" << int(NOT_SET) << "/p?z=1" << ab << QStringList() << QByteArray()
                                       << QByteArray("GET") << QByteArray("/p?z=1&a=x%20y&b=2") << QByteArray()
                                       << QByteArray() << int(ADDRESS);
    // Reserved characters in both name and value are percent-encoded, while ~ - . _ stay literal
    // and each UTF-8 byte of the non-ASCII letter is encoded on its own.
    QTest::newRow("percent-encoding") << "GET" << int(NOT_SET) << "/p" << QStringList{"k&=", "\xc3\xbc/~-._"}
                                      << QStringList() << QByteArray() << QByteArray("GET")
                                      << QByteArray("/p?k%26%3D=%C3%BC%2F~-._") << QByteArray() << QByteArray()
                                      << int(ADDRESS);
    // A body with no variables is labelled JSON unless a Content-Type header says otherwise, as
    // the next row shows.
    QTest::newRow("post json") << "POST" << int(NOT_SET) << "/p" << QStringList() << QStringList() << QByteArray("{}")
                               << QByteArray("POST") << QByteArray("/p") << QByteArray("{}")
                               << QByteArray("application/json") << int(URL_ENCODED);
    QTest::newRow("post own content type") << "POST" << int(NOT_SET) << "/p" << QStringList()
                                           << QStringList{"Content-Type", "text/plain"} << QByteArray("hi")
                                           << QByteArray("POST") << QByteArray("/p") << QByteArray("hi")
                                           << QByteArray("text/plain") << int(URL_ENCODED);
    // Variables without a body become a form body in the same name order as a GET query.
    QTest::newRow("post variables") << "POST" << int(NOT_SET) << "/p" << ab << QStringList() << QByteArray()
                                    << QByteArray("POST") << QByteArray("/p") << QByteArray("a=x%20y&b=2")
                                    << QByteArray("application/x-www-form-urlencoded") << int(URL_ENCODED);
    // When both are given, the body is sent as is but labelled as form data.
    QTest::newRow("post variables and body") << "POST" << int(NOT_SET) << "/p" << ab << QStringList()
                                             << QByteArray("{\"x\":1}") << QByteArray("POST") << QByteArray("/p")
                                             << QByteArray("{\"x\":1}")
                                             << QByteArray("application/x-www-form-urlencoded") << int(URL_ENCODED);
    // An explicit URL_ENCODED layout sends the form Content-Type even with an empty body.
    QTest::newRow("post empty form") << "POST" << int(URL_ENCODED) << "/p" << QStringList() << QStringList()
                                     << QByteArray() << QByteArray("POST") << QByteArray("/p") << QByteArray()
                                     << QByteArray("application/x-www-form-urlencoded") << int(URL_ENCODED);
    // With URL_ENCODED forced on a GET, the variables go neither into the query nor into the body;
    // only the Content-Type shows.
    QTest::newRow("get with url-encoded layout") << "GET" << int(URL_ENCODED) << "/p" << ab << QStringList()
                                                 << QByteArray() << QByteArray("GET") << QByteArray("/p")
                                                 << QByteArray() << QByteArray("application/x-www-form-urlencoded")
                                                 << int(URL_ENCODED);
    // Verbs are compared case-sensitively, so lower-case post is sent verbatim and handled like a
    // custom verb with a JSON body.
    QTest::newRow("lower-case post is custom") << "post" << int(NOT_SET) << "/p" << QStringList() << QStringList()
                                               << QByteArray("{}") << QByteArray("post") << QByteArray("/p")
                                               << QByteArray("{}") << QByteArray("application/json")
                                               << int(URL_ENCODED);
    // Lower-case get is not taken as GET, so its variables go into a form body instead of the
    // query.
    QTest::newRow("lower-case get is form") << "get" << int(NOT_SET) << "/p" << ab << QStringList() << QByteArray()
                                            << QByteArray("get") << QByteArray("/p") << QByteArray("a=x%20y&b=2")
                                            << QByteArray("application/x-www-form-urlencoded") << int(URL_ENCODED);
    QTest::newRow("put json") << "PUT" << int(NOT_SET) << "/p" << QStringList() << QStringList() << QByteArray("[1]")
                              << QByteArray("PUT") << QByteArray("/p") << QByteArray("[1]")
                              << QByteArray("application/json") << int(URL_ENCODED);
    // DELETE sends no body but still carries the form Content-Type.
    QTest::newRow("delete sends no body") << "DELETE" << int(NOT_SET) << "/p" << QStringList() << QStringList()
                                          << QByteArray() << QByteArray("DELETE") << QByteArray("/p") << QByteArray()
                                          << QByteArray("application/x-www-form-urlencoded") << int(URL_ENCODED);
    // A header value containing a NUL is sent only up to the NUL; requestLayout compares against
    // the part before it.
    QTest::newRow("header cut at NUL") << "GET" << int(NOT_SET) << "/p" << QStringList()
                                       << QStringList{"X-Cut", QString::fromLatin1("ab\0cd", 5)} << QByteArray()
                                       << QByteArray("GET") << QByteArray("/p") << QByteArray() << QByteArray()
                                       << int(ADDRESS);
}

// Builds the input from the row, runs it and checks the one recorded request field by field. It
// also checks the fixed User-Agent and that Accept-Encoding is identity while response compression
// stays at its default.
void TestPlHttpRequest::requestLayout()
{
    QFETCH(QString, verb);
    QFETCH(int, layout);
    QFETCH(QString, path);
    QFETCH(QStringList, vars);
    QFETCH(QStringList, headers);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, sentMethod);
    QFETCH(QByteArray, sentTarget);
    QFETCH(QByteArray, sentBody);
    QFETCH(QByteArray, contentType);
    QFETCH(int, layoutAfter);

    PlHttpRequestInput input(server->url(path).toString(), verb);
    // The int column is cast back to the enum. NOT_SET lets the worker pick the layout from the
    // verb, and layoutAfter checks what it chose.
    input.var_layout = PlHttpRequestVarLayout(layout);
    for (int i = 0; i + 1 < vars.size(); i += 2)
        input.add_var(vars.at(i), vars.at(i + 1));
    for (int i = 0; i + 1 < headers.size(); i += 2)
        input.headers.insert(headers.at(i), headers.at(i + 1));
    input.request_body = body;

    PlHttpRequestWorker worker(nullptr, manager);
    QVERIFY(run(worker, input));
    // execute() writes the chosen layout back into the input, so it is read only after the run.
    QCOMPARE(int(input.var_layout), layoutAfter);

    QCOMPARE(server->requests().size(), 1);
    const VqHttpTestServer::Request sent = server->requests().first();
    QCOMPARE(sent.method, sentMethod);
    QCOMPARE(sent.target, sentTarget);
    QCOMPARE(sent.body, sentBody);
    // hasHeader tells a missing Content-Type from an empty one, which header() alone cannot.
    QCOMPARE(sent.hasHeader("Content-Type"), !contentType.isEmpty());
    QCOMPARE(sent.header("Content-Type"), contentType);
    QCOMPARE(sent.header("User-Agent"), QByteArray("OpenAPI-Generator/1.0.0/cpp-qt"));
    QCOMPARE(sent.header("Accept-Encoding"), QByteArray("identity"));
    // Content-Type is skipped because it is checked through the contentType column. Every other
    // header must arrive cut at its first NUL, which split('\0').first() reproduces; a value
    // without a NUL is left unchanged.
    for (int i = 0; i + 1 < headers.size(); i += 2) {
        if (headers.at(i) != "Content-Type")
            QCOMPARE(sent.header(headers.at(i).toUtf8()), headers.at(i + 1).toUtf8().split('\0').first());
    }
}

// Sends one form variable and four file entries and checks the exact multipart body. The missing
// file and the entry with no variable name get no part. A file with no request name takes its name
// on disk, and a file with no MIME type gets no Content-Type line in its part.
void TestPlHttpRequest::multipart()
{
    const QString upload = dir->filePath("upload data.bin");
    QFile file(upload);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The explicit length 9 is needed because the literal starts with a NUL, where the const char*
    // constructor would stop; the leading bytes check that the part is copied byte for byte.
    file.write(QByteArray("\x00\x01payload", 9));
    file.close();

    PlHttpRequestInput input(server->url("/up").toString(), "POST");
    input.var_layout = URL_ENCODED; // files win over the chosen layout
    input.add_var("count", "3");
    input.add_file("doc", upload, QString(), "application/octet-stream");
    // Points at a file that is never created; the expected body has no part for it.
    input.add_file("gone", dir->filePath("missing.bin"), "m.bin", QString());
    // Has no variable name, and the expected body has no part for it either.
    input.add_file(QString(), upload, "noname.bin", QString());
    input.add_file("plain", upload, "b.txt", QString());

    PlHttpRequestWorker worker(nullptr, manager);
    QVERIFY(run(worker, input));
    QCOMPARE(int(input.var_layout), int(MULTIPART));
    QCOMPARE(input.files.at(0).requestFileName, QString("upload data.bin")); // written back

    const VqHttpTestServer::Request sent = server->requests().first();
    const QByteArray type = sent.header("Content-Type");
    // The test does not fix the boundary, so only its prefix is compared and the full value is
    // taken from the header to build the expected body.
    QVERIFY2(type.startsWith("multipart/form-data; boundary=__-----------------------"), type);
    // + 9 skips the text boundary= itself.
    const QByteArray boundary = type.mid(type.indexOf("boundary=") + 9);
    // The variable part comes before the file parts. Each part ends with CRLF before the next
    // delimiter, and the closing delimiter ends in -- with no trailing CRLF.
    const QByteArray expected = "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"count\"\r\n"
        "Content-Type: text/plain\r\n\r\n"
        "3\r\n"
        "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"doc\"; filename=\"upload data.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: binary\r\n\r\n"
        + QByteArray("\x00\x01payload", 9) + "\r\n"
        "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"plain\"; filename=\"b.txt\"\r\n"
        "Content-Transfer-Encoding: binary\r\n\r\n"
        + QByteArray("\x00\x01payload", 9) + "\r\n"
        "--" + boundary + "--";
    QCOMPARE(sent.body, expected);
}

// Rows for http_attribute_encode(name, value): plain ASCII yields only the quoted form, other
// values add an extended name*=utf-8'' form after a semicolon.
void TestPlHttpRequest::attributeEncoding_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "name" << "count" << "name=\"count\"";
    // The quoted fallback drops the slash, while the extended form percent-encodes the blank, the
    // slash and even the dot.
    QTest::newRow("slash") << "filename" << "a b/c.txt" << "filename=\"a bc.txt\"; filename*=utf-8''a%20b%2Fc%2Etxt";
    // Quotes are escaped with backslashes inside the quoted form and do not bring in the extended
    // form.
    QTest::newRow("quote") << "name" << "say \"hi\"" << "name=\"say \\\"hi\\\"\"";
    // Non-ASCII characters are dropped from the fallback, leaving .txt, and show up as
    // percent-encoded UTF-8 in the extended form.
    QTest::newRow("non-ascii") << "filename" << QString::fromUtf8("\xc3\xa9.txt")
                               << "filename=\".txt\"; filename*=utf-8''%C3%A9%2Etxt";
    // An empty value gets the extended form too, with nothing after utf-8''.
    QTest::newRow("empty") << "name" << "" << "name=\"\"; name*=utf-8''";
}

// The worker needs no request for this; the method is called directly.
void TestPlHttpRequest::attributeEncoding()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    PlHttpRequestWorker worker(nullptr, manager);
    QCOMPARE(worker.http_attribute_encode(name, value), expected);
}

// Rows for whether and how the body lands in worker.response. Reading depends on the Content-Type,
// the Content-Encoding and the Content-Disposition.
void TestPlHttpRequest::responseBody_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("failed"); // the exchange reports an error of its own

    const QByteArray json("{\"a\":1}");
    // The Content-Type header name is matched regardless of case.
    QTest::newRow("lower-case content type") << 200 << QStringList{"content-type", "application/json"} << json << json
                                             << false;
    // Without a Content-Type the body is not stored in response.
    QTest::newRow("no content type") << 200 << QStringList() << json << QByteArray() << false;
    // A multipart answer is not read into response.
    QTest::newRow("multipart not read") << 200 << QStringList{"Content-Type", "multipart/form-data; boundary=x"}
                                        << json << QByteArray() << false;
    // An encoding the worker does not handle leaves response empty without raising an error.
    QTest::newRow("br not read") << 200 << QStringList{"Content-Type", "text/plain", "Content-Encoding", "br"} << json
                                 << QByteArray() << false;
    // Encoding tokens are matched regardless of case, so GZIP is inflated.
    QTest::newRow("GZIP") << 200 << QStringList{"Content-Type", "text/plain", "Content-Encoding", "GZIP"} << gzip(json)
                          << json << false;
    // A listed encoding of deflate, gzip over a gzip body still yields the plain JSON.
    QTest::newRow("deflate, gzip") << 200 << QStringList{"Content-Type", "text/plain", "Content-Encoding", "deflate, gzip"}
                                   << gzip(json) << json << false;
    QTest::newRow("gzip, identity") << 200
                                    << QStringList{"Content-Type", "text/plain", "Content-Encoding", "gzip, identity"}
                                    << gzip(json) << json << false;
    // deflate here means zlib framing, as zlibStream() produces.
    QTest::newRow("deflate (zlib)") << 200 << QStringList{"Content-Type", "text/plain", "Content-Encoding", "deflate"}
                                    << zlibStream(json) << json << false;
    QTest::newRow("identity") << 200 << QStringList{"Content-Type", "text/plain", "Content-Encoding", "identity"} << json
                              << json << false;
    // Corrupt data under gzip leaves response empty and sets an error whose text mentions
    // decoding.
    QTest::newRow("corrupt gzip") << 200 << QStringList{"Content-Type", "text/plain", "Content-Encoding", "gzip"}
                                  << QByteArray("\x1f\x8b\x08\x00garbage", 11) << QByteArray() << true;
    // Only the first 12 bytes of a larger gzip stream; a truncated stream fails the same way.
    QTest::newRow("truncated gzip") << 200 << QStringList{"Content-Type", "text/plain", "Content-Encoding", "gzip"}
                                    << gzip(QByteArray(4000, 'z')).left(12) << QByteArray() << true;
    // 5000 inflated bytes exceed the 4096-byte cap that responseBody sets, which counts as a
    // decode failure, not as a cut-short result.
    QTest::newRow("inflates past the cap") << 200
                                           << QStringList{"Content-Type", "text/plain", "Content-Encoding", "gzip"}
                                           << gzip(QByteArray(5000, 'z')) << QByteArray() << true;
    // Any disposition but an attachment leaves the body unread; only a
    // missing or empty one lets the Content-Type decide.
    QTest::newRow("inline not read") << 200
                                     << QStringList{"Content-Type", "application/json", "Content-Disposition", "inline"}
                                     << json << QByteArray() << false;
    QTest::newRow("inline with a name not read") << 200
                                                 << QStringList{"Content-Type", "video/mp4", "Content-Disposition",
                                                                "inline; filename=a.mp4"}
                                                 << json << QByteArray() << false;
    QTest::newRow("inline error answer not read") << 404
                                                  << QStringList{"Content-Type", "application/problem+json",
                                                                 "Content-Disposition", "inline"}
                                                  << json << QByteArray() << false;
    // The match on attachment is case-sensitive, so Attachment counts as some other disposition.
    QTest::newRow("capitalised Attachment not read") << 200
                                                     << QStringList{"Content-Type", "text/plain", "Content-Disposition",
                                                                    "Attachment; filename=a.txt"}
                                                     << json << QByteArray() << false;
    // A disposition of separators only is not empty, so it blocks reading as well.
    QTest::newRow("separators only not read") << 200
                                              << QStringList{"Content-Type", "text/plain", "Content-Disposition", ";"}
                                              << json << QByteArray() << false;
    // An empty header value is treated like a missing one.
    QTest::newRow("empty disposition is read") << 200
                                               << QStringList{"Content-Type", "text/plain", "Content-Disposition", ""}
                                               << json << json << false;
    // An attachment on an error status is read into response instead of being saved to a file.
    QTest::newRow("error attachment is read") << 404
                                              << QStringList{"Content-Type", "application/problem+json",
                                                             "Content-Disposition", "attachment; filename=e.json"}
                                              << json << json << false;
}

// Every row runs with a working directory and a 4096-byte inflate cap. Afterwards no file may
// exist and no file element may be set, so the disposition rows differ only in whether response
// holds the body.
void TestPlHttpRequest::responseBody()
{
    QFETCH(int, status);
    QFETCH(QStringList, headers);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, response);
    QFETCH(bool, failed);

    server->enqueue(VqHttpTestServer::Answer::withHeaders(status, headerList(headers), body));
    PlHttpRequestInput input(server->url("/r").toString(), "GET");
    PlHttpRequestWorker worker(nullptr, manager);
    worker.setWorkingDirectory(dir->path());
    worker.setMaxInflatedSize(4096);
    QVERIFY(run(worker, input));
    QCOMPARE(worker.response, response);
    QCOMPARE(worker.getHttpResponseCode(), status);
    // Rows without failed may still leave response empty; only the failed rows must show the
    // content error and an invalid worker.
    if (failed) {
        QCOMPARE(worker.error_type, QNetworkReply::UnknownContentError);
        QVERIFY(worker.error_str.contains("decode"));
        QVERIFY(!worker.isValid());
    }
    QVERIFY(QDir(dir->path()).entryList(QDir::Files).isEmpty()); // nothing saved
    QVERIFY(!worker.getHttpFileElement().isSet());
}

// Each row gives a Content-Disposition and the file name to save under. Only the last path segment
// of a name is kept. Names that come out empty, start with a dot or colon, or hold a control
// character fall back to a braced UUID.
void TestPlHttpRequest::attachments_data()
{
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QString>("name"); // empty: a braced UUID

    QTest::newRow("plain name") << QByteArray("attachment; filename=report.pdf") << "report.pdf";
    QTest::newRow("parent path") << QByteArray("attachment; filename=../x") << "x";
    QTest::newRow("absolute path") << QByteArray("attachment; filename=/etc/passwd") << "passwd";
    // The quotes are removed, and blanks after the closing quote are ignored.
    QTest::newRow("quoted with blanks") << QByteArray("attachment; filename=\"a b.txt\" ") << "a b.txt";
    QTest::newRow("quoted path") << QByteArray("attachment; filename=\"../../up.txt\"") << "up.txt";
    // An = inside the quotes belongs to the name.
    QTest::newRow("equals in name") << QByteArray("attachment; filename=\"a=b.txt\"") << "a=b.txt";
    QTest::newRow("colon first: a resource name") << QByteArray("attachment; filename=:a.txt") << "";
    QTest::newRow("no name") << QByteArray("attachment") << "";
    QTest::newRow("empty name") << QByteArray("attachment; filename=") << "";
    QTest::newRow("only a slash") << QByteArray("attachment; filename=dir/") << "";
    QTest::newRow("dot dot") << QByteArray("attachment; filename=..") << "";
    QTest::newRow("leading dot") << QByteArray("attachment; filename=.bashrc") << "";
    QTest::newRow("control character") << QByteArray("attachment; filename=\"a\x01.txt\"") << "";
    QTest::newRow("resource name after a path") << QByteArray("attachment; filename=\"a/:x\"") << "";
    // A colon that is not the first character is kept.
    QTest::newRow("colon inside") << QByteArray("attachment; filename=a:x") << "a:x";
}

void TestPlHttpRequest::attachments()
{
    QFETCH(QByteArray, disposition);
    QFETCH(QString, name);
    checkAttachment(disposition, name, true);
}

// Reuses the same rows for a worker that has no working directory set.
void TestPlHttpRequest::attachmentsIntoCurrentDirectory_data()
{
    attachments_data();
}

void TestPlHttpRequest::attachmentsIntoCurrentDirectory()
{
    QFETCH(QByteArray, disposition);
    QFETCH(QString, name);
    checkAttachment(disposition, name, false);
}

// Queues a PDF answer with the given disposition. The worker either has dir as its working
// directory or was built while dir was the current directory. Then checks the single saved file
// and the file element the worker returns for it.
void TestPlHttpRequest::checkAttachment(const QByteArray &disposition, const QString &name, bool ownDirectory)
{
    const QByteArray body("%PDF-1.4 data");
    server->enqueue(VqHttpTestServer::Answer::withHeaders(
        200, {{"Content-Type", "application/pdf; charset=utf-8"}, {"Content-Disposition", disposition}}, body));
    PlHttpRequestInput input(server->url("/file").toString(), "GET");
    // Held by pointer so the worker can be built inside the else branch, while the current
    // directory is switched, and still outlive that branch.
    std::unique_ptr<PlHttpRequestWorker> made;
    if (ownDirectory) {
        made = std::make_unique<PlHttpRequestWorker>(nullptr, manager);
        made->setWorkingDirectory(dir->path());
    } else {
        // The directory counts as it was at construction, not as it is when
        // the answer arrives.
        const QString before = QDir::currentPath();
        // The guard restores the directory when the branch ends, so the exchange below runs with
        // the old current directory; it also restores it when the QVERIFY below returns early.
        const auto restore = qScopeGuard([&before] { QDir::setCurrent(before); });
        QVERIFY(QDir::setCurrent(dir->path()));
        made = std::make_unique<PlHttpRequestWorker>(nullptr, manager);
    }
    PlHttpRequestWorker &worker = *made;
    // The current directory is not dir here, so a file landing in dir shows that the worker used
    // the path it stored.
    QVERIFY(QDir::current() != QDir(dir->path()));
    QVERIFY(run(worker, input));
    QVERIFY2(worker.isValid(), qPrintable(worker.error_str));
    // An attachment goes to disk, not into response.
    QVERIFY(worker.response.isEmpty());

    const PlHttpFileElement element = worker.getHttpFileElement();
    // Hidden is included so that a dot-file, which a name like .bashrc would produce, is counted
    // too.
    const QStringList files = QDir(dir->path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), 1);
    if (name.isEmpty()) {
        // QUuid::fromString gives a null UUID for a name that is not a UUID; the next line checks
        // for the braced form.
        QVERIFY2(!QUuid::fromString(files.first()).isNull(), qPrintable(files.first()));
        QVERIFY(files.first().startsWith('{'));
    } else {
        QCOMPARE(files.first(), name);
    }
    QCOMPARE(element.requestFileName, files.first());
    // Canonical paths compare equal even when the element's path is relative or passes through a
    // link.
    QCOMPARE(QFileInfo(element.fileName).canonicalFilePath(), QFileInfo(dir->filePath(files.first())).canonicalFilePath());
    QCOMPARE(QFileInfo(element.fileName).fileName(), files.first());
    // The charset parameter after the semicolon is dropped from mimeType.
    QCOMPARE(element.mimeType, QString("application/pdf"));
    QVERIFY(element.variableName.isEmpty());
    QCOMPARE(element.asByteArray(), body);
    // Looking up by the saved name returns the same element, and an unknown name returns one that
    // is not set.
    QCOMPARE(worker.getHttpFileElement(files.first()).fileName, element.fileName);
    QVERIFY(!worker.getHttpFileElement("other").isSet());
}

void TestPlHttpRequest::attachmentFailures()
{
    const QList<Header> headers{{"Content-Type", "application/octet-stream"},
                                {"Content-Disposition", "attachment; filename=a.bin"}};

    // A directory that cannot be written: an error, and no element.
    {
        server->enqueue(VqHttpTestServer::Answer::withHeaders(200, headers, "data"));
        PlHttpRequestInput input(server->url("/a").toString(), "GET");
        PlHttpRequestWorker worker(nullptr, manager);
        // A path under dir that was never created, so saving fails and the error text names the
        // file.
        worker.setWorkingDirectory(dir->filePath("no/such/dir"));
        QVERIFY(run(worker, input));
        QVERIFY(!worker.isValid());
        QVERIFY(worker.error_str.contains("a.bin"));
        QVERIFY(!worker.getHttpFileElement().isSet());
    }
    // A worker starts in the current directory; an empty path keeps the
    // directory set before.
    {
        PlHttpRequestWorker worker(nullptr, manager);
        // The worker stores the current directory at construction.
        QCOMPARE(worker.workingDirectoryPath(), QDir::currentPath());
        worker.setWorkingDirectory(dir->path());
        // An empty path is ignored rather than resetting the directory.
        worker.setWorkingDirectory(QString());
        QCOMPARE(worker.workingDirectoryPath(), dir->path());
    }
}

void TestPlHttpRequest::downloadOutcomes_data()
{
    // Every row answers with an attachment named a.bin into a directory that
    // already holds a.bin; only a whole 2xx body may replace it.
    QTest::addColumn<VqHttpTestServer::Answer>("answer");
    QTest::addColumn<QByteArray>("saved"); // the content of a.bin afterwards
    QTest::addColumn<bool>("ok");

    // Ten bytes repeated 50000 times, 500000 bytes in all, well under the 1 << 20 cap that
    // downloadOutcomes sets for all but one row.
    const QByteArray body = QByteArray("0123456789").repeated(50000);
    // Builds an ordinary answer through withHeaders; a non-empty encoding is added as
    // Content-Encoding.
    auto attachment = [](int status, const QByteArray &data, const QByteArray &encoding = QByteArray()) {
        QList<Header> headers{{"Content-Type", "application/octet-stream"},
                              {"Content-Disposition", "attachment; filename=a.bin"}};
        if (!encoding.isEmpty())
            headers.append({"Content-Encoding", encoding});
        return VqHttpTestServer::Answer::withHeaders(status, headers, data);
    };
    // Writes the raw response by hand so that Content-Length can claim twice the bytes actually
    // sent, and closeAfter then closes the connection. Example: 500000 bytes sent under a length
    // of 1000000 leave the body cut off.
    auto cutOff = [](int status, const QByteArray &data) {
        VqHttpTestServer::Answer answer;
        answer.raw = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Disposition: attachment; filename=a.bin\r\nContent-Length: "
                     + QByteArray::number(data.size() * 2) + "\r\n\r\n" + data;
        answer.closeAfter = true;
        return answer;
    };

    QTest::newRow("200 replaces") << attachment(200, body) << body << true;
    // 204 with no body still replaces old, leaving an empty a.bin.
    QTest::newRow("204 empty") << attachment(204, QByteArray()) << QByteArray() << true;
    QTest::newRow("gzip inflated") << attachment(200, gzip(body), "gzip") << body << true;
    // Error statuses leave the old content in place and report an error and no element.
    QTest::newRow("404 attachment") << attachment(404, "{}") << QByteArray("old") << false;
    QTest::newRow("500 attachment") << attachment(500, body) << QByteArray("old") << false;
    QTest::newRow("cut off mid-body") << cutOff(200, body) << QByteArray("old") << false;
    QTest::newRow("corrupt gzip") << attachment(200, QByteArray("\x1f\x8b\x08\x00garbage", 11), "gzip")
                                  << QByteArray("old") << false;
    // Only the first 200 bytes of the compressed stream.
    QTest::newRow("truncated gzip") << attachment(200, gzip(body).left(200), "gzip") << QByteArray("old") << false;
    // Only this row runs with a 4096-byte cap, and 5000 inflated bytes exceed it.
    QTest::newRow("inflates past the cap") << attachment(200, gzip(QByteArray(5000, 'z')), "gzip")
                                           << QByteArray("old") << false;
}

// Writes a.bin with old content first. After the exchange, both the error state and the file
// element must agree with ok, and a.bin must hold exactly saved.
void TestPlHttpRequest::downloadOutcomes()
{
    QFETCH(VqHttpTestServer::Answer, answer);
    QFETCH(QByteArray, saved);
    QFETCH(bool, ok);

    QFile old(dir->filePath("a.bin"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    server->enqueue(answer);
    PlHttpRequestInput input(server->url("/file").toString(), "GET");
    PlHttpRequestWorker worker(nullptr, manager);
    worker.setWorkingDirectory(dir->path());
    // The tag must match the row name exactly for the smaller cap to apply; any other row gets 1
    // << 20, that is 1048576 bytes.
    worker.setMaxInflatedSize(QTest::currentDataTag() == QByteArray("inflates past the cap") ? 4096 : 1 << 20);
    QVERIFY(run(worker, input));

    QCOMPARE(worker.error_type == QNetworkReply::NoError, ok);
    QCOMPARE(worker.getHttpFileElement().isSet(), ok);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), saved);
    // No temporary file is left behind.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.bin"});
}

void TestPlHttpRequest::statusAndValidity_data()
{
    // For the listed statuses isValid() is expected true for 200, 204 and 302 and false for 400,
    // 401 and 500.
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("valid");

    QTest::newRow("200") << 200 << true;
    QTest::newRow("204") << 204 << true;
    QTest::newRow("302 not followed") << 302 << true;
    QTest::newRow("400") << 400 << false;
    QTest::newRow("401") << 401 << false;
    QTest::newRow("500") << 500 << false;
}

void TestPlHttpRequest::statusAndValidity()
{
    QFETCH(int, status);
    QFETCH(bool, valid);

    QList<Header> headers{{"Content-Type", "application/json"}};
    // Only the 302 row gets a Location, pointing at this same server, so a followed redirect would
    // show up as a second recorded request.
    if (status == 302)
        headers.append({"Location", server->url("/elsewhere").toEncoded()});
    // 204 is sent with an empty body, every other status with a small JSON one.
    server->enqueue(VqHttpTestServer::Answer::withHeaders(status, headers, status == 204 ? "" : "{\"s\":1}"));
    PlHttpRequestInput input(server->url("/s").toString(), "GET");
    input.headers.insert("Authorization", "Bearer secret");
    PlHttpRequestWorker worker(nullptr, manager);
    QVERIFY(run(worker, input));
    QCOMPARE(worker.getHttpResponseCode(), status);
    QCOMPARE(worker.isValid(), valid);
    QVERIFY(worker.isFinished());
    QCOMPARE(server->requests().size(), 1); // the redirect was not followed
}

// Sends two headers whose names differ only in case and one with a UTF-8 value. The map must
// decode that value as UTF-8 and keep at least one spelling of X-A, and the test claims nothing
// about which value wins.
void TestPlHttpRequest::responseHeaders()
{
    server->enqueue(VqHttpTestServer::Answer::withHeaders(
        200, {{"Content-Type", "text/plain"}, {"X-A", "1"}, {"x-a", "2"}, {"X-Unicode", "\xc3\xa9"}}, "ok"));
    PlHttpRequestInput input(server->url("/h").toString(), "GET");
    PlHttpRequestWorker worker(nullptr, manager);
    QVERIFY(run(worker, input));
    const QMap<QString, QString> headers = worker.getResponseHeaders();
    QCOMPARE(headers.value("Content-Type"), QString("text/plain"));
    QCOMPARE(headers.value("X-Unicode"), QString::fromUtf8("\xc3\xa9"));
    QVERIFY(headers.contains("X-A") || headers.contains("x-a"));
}

// A file URL goes through the same manager, but its reply carries no HTTP status.
// getHttpResponseCode() then gives -1, and the worker still counts as valid.
void TestPlHttpRequest::replyWithoutStatus()
{
    QFile file(dir->filePath("local.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.close();
    PlHttpRequestInput input(QUrl::fromLocalFile(file.fileName()).toString(), "GET");
    PlHttpRequestWorker worker(nullptr, manager);
    QVERIFY(run(worker, input));
    QCOMPARE(worker.getHttpResponseCode(), -1);
    QVERIFY(worker.isValid());
}

// silent() leaves the request unanswered, so the 100 ms limit expires. The worker must report
// TimeoutError with the fixed message, -1 as status and an empty response.
void TestPlHttpRequest::timeOutEmitsOnce()
{
    server->enqueue(VqHttpTestServer::Answer::silent());
    PlHttpRequestInput input(server->url("/slow").toString(), "GET");
    PlHttpRequestWorker worker(nullptr, manager);
    worker.setTimeOut(100);
    QSignalSpy finished(&worker, &PlHttpRequestWorker::on_execution_finished);
    worker.execute(&input);
    QVERIFY(finished.wait(5000));
    QCOMPARE(worker.error_type, QNetworkReply::TimeoutError);
    QCOMPARE(worker.error_str, QString("Timed out waiting for response"));
    QCOMPARE(worker.getHttpResponseCode(), -1);
    QVERIFY(!worker.isValid());
    QVERIFY(worker.response.isEmpty());

    // The aborted reply must not report a second end.
    QTest::qWait(300);
    QCOMPARE(finished.size(), 1);
}

// setTimeOut(0) after 50 must remove the limit. The test waits until the request has reached the
// server and then 300 ms more, expecting no finished signal at all.
void TestPlHttpRequest::zeroTimeOutMeansNoLimit()
{
    server->enqueue(VqHttpTestServer::Answer::silent());
    PlHttpRequestInput input(server->url("/slow").toString(), "GET");
    PlHttpRequestWorker worker(nullptr, manager);
    worker.setTimeOut(50);
    worker.setTimeOut(0);
    QSignalSpy finished(&worker, &PlHttpRequestWorker::on_execution_finished);
    worker.execute(&input);
    // QTRY_COMPARE keeps the event loop running until the server has recorded the request, so the
    // wait below starts with the request in flight.
    QTRY_COMPARE(server->requests().size(), 1);
    QTest::qWait(300);
    QCOMPARE(finished.size(), 0);
}

// Deleting a worker while its request is pending must emit nothing, even after its 100 ms time-out
// would have passed.
void TestPlHttpRequest::destroyedInFlight()
{
    server->enqueue(VqHttpTestServer::Answer::silent());
    PlHttpRequestInput input(server->url("/slow").toString(), "GET");
    // Allocated on the heap so it can be deleted mid-exchange; the spy keeps its recorded list
    // after the worker is gone.
    auto *worker = new PlHttpRequestWorker(nullptr, manager);
    worker->setTimeOut(100);
    QSignalSpy finished(worker, &PlHttpRequestWorker::on_execution_finished);
    worker->execute(&input);
    QTRY_COMPARE(server->requests().size(), 1);
    delete worker;
    QTest::qWait(200);
    QCOMPARE(finished.size(), 0);
}

void TestPlHttpRequest::compression()
{
    const QByteArray data = QByteArray("compress me ").repeated(100);
    const QByteArray packed = gzip(data);
    // Checks for the gzip header bytes and a real size reduction before the output is used
    // further.
    QVERIFY(packed.startsWith("\x1f\x8b"));
    QVERIFY(packed.size() < data.size());
    // decompress() accepts both gzip and zlib framing and returns an empty array for data in
    // neither.
    QCOMPARE(PlHttpRequestWorker::decompress(packed), data);
    QCOMPARE(PlHttpRequestWorker::decompress(zlibStream(data)), data);
    QCOMPARE(PlHttpRequestWorker::decompress("not compressed"), QByteArray());
    QByteArray out;
    // inflate() fails when the output would exceed the given limit. With the 1200 bytes here, a
    // limit of 1199 fails and 1200 succeeds.
    QVERIFY(!PlHttpRequestWorker::inflate(packed, data.size() - 1, &out));
    QVERIFY(PlHttpRequestWorker::inflate(packed, data.size(), &out));
    QCOMPARE(out, data);

    // A compressed request body is labelled as such.
    PlHttpRequestInput input(server->url("/z").toString(), "POST");
    input.request_body = data;
    PlHttpRequestWorker worker(nullptr, manager);
    // With both switches on, the body is sent gzip-compressed under Content-Encoding gzip, and
    // Accept-Encoding asks for gzip instead of identity.
    worker.setRequestCompressionEnabled(true);
    worker.setResponseCompressionEnabled(true);
    QVERIFY(run(worker, input));
    const VqHttpTestServer::Request sent = server->requests().first();
    QCOMPARE(sent.header("Content-Encoding"), QByteArray("gzip"));
    QCOMPARE(sent.header("Accept-Encoding"), QByteArray("gzip"));
    QCOMPARE(PlHttpRequestWorker::decompress(sent.body), data);
}

void TestPlHttpRequest::tlsWithDefaultConfiguration()
{
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        QSKIP("openssl is not installed");
    QProcess make;
    // -nodes leaves the key unencrypted so QSslKey can load it without a pass phrase; the IP
    // subjectAltName is what host checks match for an address URL.
    make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir->filePath("key.pem"), "-out",
                         dir->filePath("cert.pem")});
    // Allows up to a minute for key generation.
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(dir->filePath("cert.pem"));
    QCOMPARE(certs.size(), 1);
    QFile keyFile(dir->filePath("key.pem"));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QSslKey key(&keyFile, QSsl::Rsa);
    QVERIFY(!key.isNull());

    VqHttpTestServer tls;
    QVERIFY(tls.listenTls(certs.first(), key));
    tls.enqueue(VqHttpTestServer::Answer::json(200, "{\"tls\":true}"));

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(certs);
    // A static pointer shared by every worker that points at a local. It is reset right after
    // run() and before any QVERIFY could return early while it is still set.
    PlHttpRequestWorker::sslDefaultConfiguration = &config;
    PlHttpRequestInput input(tls.url("/secure").toString(), "GET");
    PlHttpRequestWorker worker(nullptr, manager);
    const bool finished = run(worker, input);
    PlHttpRequestWorker::sslDefaultConfiguration = nullptr;
    QVERIFY(finished);
    QCOMPARE(worker.error_type, QNetworkReply::NoError);
    QCOMPARE(worker.response, QByteArray("{\"tls\":true}"));
    QCOMPARE(tls.requests().size(), 1);
}

VQ_TEST_MAIN(TestPlHttpRequest)
#include "tst_plhttprequest.moc"
