/*
 * Builds and sends one HTTP exchange per execute() call from a PlHttpRequestInput, then gathers
 * the answer. execute() picks a body layout (query string, form-encoded, multipart or raw body),
 * sets the headers and hands the request to the QNetworkAccessManager. From then on, the reply's
 * readyRead and finished signals, or the single-shot timer, drive the exchange. On the first
 * readyRead, a 2xx attachment answer is streamed into a QSaveFile in the working directory,
 * inflated if needed; any other answer is read whole in process_response once the reply finishes.
 * The finished and timeout paths each end by emitting on_execution_finished, with the outcome left
 * in error_type, error_str, response and attachments.
 */
#include "PlHttpRequest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

#include <zlib.h>

namespace PlayerAPI {

// ---- input ----------------------------------------------------------------

PlHttpRequestInput::PlHttpRequestInput()
{
    initialize();
}

PlHttpRequestInput::PlHttpRequestInput(const QString &url, const QString &http_method)
{
    initialize();
    this->url = url;
    this->http_method = http_method;
}

// Resets to the defaults: GET, a NOT_SET layout that execute resolves later, and no vars, headers,
// files or body.
void PlHttpRequestInput::initialize()
{
    var_layout = NOT_SET;
    url.clear();
    http_method = QStringLiteral("GET");
    vars.clear();
    headers.clear();
    files.clear();
    request_body.clear();
}

void PlHttpRequestInput::add_var(const QString &key, const QString &value)
{
    vars.insert(key, value);
}

// Only records the names. The file is opened and read when execute builds the multipart body, and
// a missing or unreadable file is then skipped.
void PlHttpRequestInput::add_file(const QString &variable_name, const QString &local_filename,
                                  const QString &request_filename, const QString &mime_type)
{
    PlHttpFileElement file;
    file.variableName = variable_name;
    file.fileName = local_filename;
    file.requestFileName = request_filename;
    file.mimeType = mime_type;
    files.append(file);
}

// ---- worker -----------------------------------------------------------------

QSslConfiguration *PlHttpRequestWorker::sslDefaultConfiguration = nullptr;

PlHttpRequestWorker::PlHttpRequestWorker(QObject *parent, QNetworkAccessManager *manager)
    : QObject(parent),
      manager(manager),
      workingDirectory(QDir::currentPath()),
      replyTimer(new QTimer(this)),
      boundaryGenerator(quint32(QDateTime::currentSecsSinceEpoch()))
{
    // Interval 0 is what execute treats as no timeout, so a fresh worker waits without limit until
    // setTimeOut gives a positive value.
    replyTimer->setSingleShot(true);
    replyTimer->setInterval(0);
    if (!this->manager)
        this->manager = new QNetworkAccessManager(this);
}

PlHttpRequestWorker::~PlHttpRequestWorker()
{
    disconnect(replyTimer, &QTimer::timeout, nullptr, nullptr);
    replyTimer->stop();
    // The reply goes with us as our child; nothing of it may reach us now.
    if (reply)
        reply->disconnect(this);
}

// A positive ms arms the timer on the next execute. Zero or less also drops the timeout
// connection, so an exchange already running loses its limit.
void PlHttpRequestWorker::setTimeOut(int ms)
{
    replyTimer->setInterval(ms);
    if (ms <= 0)
        disconnect(replyTimer, &QTimer::timeout, nullptr, nullptr);
}

// An empty path is ignored, keeping the previous directory, which is the process's current
// directory at construction.
void PlHttpRequestWorker::setWorkingDirectory(const QString &path)
{
    if (!path.isEmpty())
        workingDirectory = path;
}

QString PlHttpRequestWorker::workingDirectoryPath() const
{
    return workingDirectory;
}

void PlHttpRequestWorker::setResponseCompressionEnabled(bool enable)
{
    responseCompressionEnabled = enable;
}

void PlHttpRequestWorker::setRequestCompressionEnabled(bool enable)
{
    requestCompressionEnabled = enable;
}

void PlHttpRequestWorker::setMaxInflatedSize(qint64 bytes)
{
    maxInflated = bytes;
}

qint64 PlHttpRequestWorker::maxInflatedSize() const
{
    return maxInflated;
}

int PlHttpRequestWorker::getHttpResponseCode() const
{
    return httpResponseCode;
}

bool PlHttpRequestWorker::isValid() const
{
    return error_type == QNetworkReply::NoError && httpResponseCode <= 399;
}

bool PlHttpRequestWorker::isFinished() const
{
    return reply && reply->isFinished();
}

QMap<QString, QString> PlHttpRequestWorker::getResponseHeaders() const
{
    return responseHeaders;
}

// With no name, the first attachment is returned. An unknown name gives a default element with
// every field empty, as does an exchange that produced no attachments.
PlHttpFileElement PlHttpRequestWorker::getHttpFileElement(const QString &name)
{
    if (attachments.isEmpty())
        return PlHttpFileElement();
    if (name.isEmpty())
        return attachments.first();
    return attachments.value(name);
}

QString PlHttpRequestWorker::http_attribute_encode(QString attribute_name, QString input) const
{
    const QByteArray bytes = input.toUtf8();
    QByteArray plain;
    bool needsExtended = false;
    // The first pass keeps printable ASCII bytes and escapes quotes. Any backslash, slash, control
    // or non-ASCII byte is left out of the plain form and sets needsExtended.
    for (const char c : bytes) {
        const uchar u = uchar(c);
        if (c == '\\' || c == '/' || u < 0x20 || u > 0x7E) {
            needsExtended = true;
            continue;
        }
        if (c == '"')
            plain += "\\\"";
        else
            plain += c;
    }
    // The extended form keeps only ASCII letters and digits and percent-encodes every other UTF-8
    // byte. For attribute name, a/b gives name="ab"; name*=utf-8''a%2Fb, while x"y needs no
    // extended form and gives name="x\"y". Empty input gives name=""; name*=utf-8''.
    if (plain.isEmpty() || needsExtended) {
        QByteArray encoded;
        static const char hex[] = "0123456789ABCDEF";
        for (const char c : bytes) {
            const uchar u = uchar(c);
            if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
                encoded += c;
            } else {
                encoded += '%';
                encoded += hex[u >> 4];
                encoded += hex[u & 0x0F];
            }
        }
        return QStringLiteral("%1=\"%2\"; %1*=utf-8''%3")
            .arg(attribute_name, QString::fromLatin1(plain), QString::fromLatin1(encoded));
    }
    return QStringLiteral("%1=\"%2\"").arg(attribute_name, QString::fromLatin1(plain));
}

// Each var becomes a text/plain part and each usable file a part holding its bytes. Every part
// starts with --boundary and CRLF and ends with CRLF; the body closes with --boundary-- and no
// trailing CRLF.
QByteArray PlHttpRequestWorker::buildMultipart(PlHttpRequestInput *input, const QString &boundary)
{
    const QByteArray crlf("\r\n");
    const QByteArray dashes = "--" + boundary.toLatin1();
    QByteArray content;

    for (auto it = input->vars.cbegin(); it != input->vars.cend(); ++it) {
        content += dashes + crlf;
        content += "Content-Disposition: form-data; " + http_attribute_encode(QStringLiteral("name"), it.key()).toUtf8() + crlf;
        content += "Content-Type: text/plain" + crlf + crlf;
        content += it.value().toUtf8() + crlf;
    }

    // Taken by reference: a file without requestFileName gets the local base name written back
    // into the caller's input, or "file" when that is empty.
    for (PlHttpFileElement &file : input->files) {
        // Files lacking a path or field name, or that are missing, not regular, unreadable or fail
        // to open, are skipped without any error being reported.
        if (file.fileName.isEmpty() || file.variableName.isEmpty())
            continue;
        const QFileInfo info(file.fileName);
        if (!info.exists() || !info.isFile() || !info.isReadable())
            continue;
        QFile local(file.fileName);
        if (!local.open(QIODevice::ReadOnly))
            continue;
        if (file.requestFileName.isEmpty()) {
            file.requestFileName = info.fileName();
            if (file.requestFileName.isEmpty())
                file.requestFileName = QStringLiteral("file");
        }
        content += dashes + crlf;
        content += QStringLiteral("Content-Disposition: form-data; %1; %2")
                       .arg(http_attribute_encode(QStringLiteral("name"), file.variableName),
                            http_attribute_encode(QStringLiteral("filename"), file.requestFileName))
                       .toUtf8()
            + crlf;
        if (!file.mimeType.isEmpty())
            content += "Content-Type: " + file.mimeType.toUtf8() + crlf;
        content += "Content-Transfer-Encoding: binary" + crlf + crlf;
        content += local.readAll();
        content += crlf;
    }

    content += dashes + "--";
    return content;
}

void PlHttpRequestWorker::execute(PlHttpRequestInput *input)
{
    reply = nullptr;
    bodyDecided = false;
    download.reset();
    response.clear();
    error_type = QNetworkReply::NoError;
    error_str.clear();

    // Layout: file parts make it multipart; otherwise an unset layout follows the verb.
    if (!input->files.isEmpty())
        input->var_layout = MULTIPART;
    else if (input->var_layout == NOT_SET)
        input->var_layout = (input->http_method == QLatin1String("GET") || input->http_method == QLatin1String("HEAD"))
            ? ADDRESS
            : URL_ENCODED;

    QByteArray content;
    bool isForm = false;
    QString boundary;

    // Vars are joined as percent-encoded key=value pairs, so a="1 2" and b="x" give a=1%202&b=x.
    // For ADDRESS these go onto the URL, turning /p?z=1 into /p?z=1&a=1%202&b=x, and no body is
    // sent.
    if (input->var_layout == ADDRESS || input->var_layout == URL_ENCODED) {
        if (!input->vars.isEmpty()) {
            QByteArray query;
            for (auto it = input->vars.cbegin(); it != input->vars.cend(); ++it) {
                if (!query.isEmpty())
                    query += '&';
                query += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value());
            }
            isForm = true;
            content = query;
            if (input->var_layout == ADDRESS) {
                // Join onto a query the URL may already carry.
                input->url += (input->url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?'))
                    + QString::fromLatin1(query);
                content.clear();
            }
            // A caller's request_body replaces the encoded vars while isForm stays set. It is
            // therefore sent uncompressed and, for URL_ENCODED, labelled as a form.
            if (!input->request_body.isEmpty())
                content = input->request_body;
        } else if (!input->request_body.isEmpty()) {
            // Compression applies only to a bare request_body with no vars, as gzip at level 7.
            content = requestCompressionEnabled ? compress(input->request_body, 7, Gzip) : input->request_body;
        }
    } else if (input->var_layout == MULTIPART) {
        // The boundary combines the current seconds since the epoch with the next value from
        // boundaryGenerator.
        boundary = QStringLiteral("__-----------------------%1%2")
                       .arg(QDateTime::currentSecsSinceEpoch())
                       .arg(boundaryGenerator.generate());
        content = buildMultipart(input, boundary);
        // A request_body replaces the built parts but is still labelled multipart with this
        // boundary.
        if (!input->request_body.isEmpty())
            content = input->request_body;
    }

    // TolerantMode lets QUrl correct common mistakes in the URL text instead of rejecting it.
    QNetworkRequest request(QUrl(input->url, QUrl::TolerantMode));
    if (sslDefaultConfiguration)
        request.setSslConfiguration(*sslDefaultConfiguration);
    // Never follow a redirect: the bearer token must not travel to another
    // origin, and the result class sees the 3xx itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    request.setRawHeader("User-Agent", "OpenAPI-Generator/1.0.0/cpp-qt");
    // Each name and value is cut at its first NUL, so a value of abc, NUL, def is sent as abc.
    for (auto it = input->headers.cbegin(); it != input->headers.cend(); ++it) {
        QByteArray name = it.key().toUtf8();
        QByteArray value = it.value().toUtf8();
        const int nameNul = name.indexOf('\0');
        if (nameNul >= 0)
            name.truncate(nameNul);
        const int valueNul = value.indexOf('\0');
        if (valueNul >= 0)
            value.truncate(valueNul);
        request.setRawHeader(name, value);
    }

    const QString multipartType = QStringLiteral("multipart/form-data; boundary=") + boundary;
    // Raw and multipart bodies get their type here. Multipart uses the boundary; anything else
    // uses the caller's header stored under exactly "Content-Type" (the lookup is case-sensitive)
    // or application/json, plus Content-Encoding gzip when request compression is on. Form bodies
    // under URL_ENCODED fall through to the next branch.
    if (!content.isEmpty() && !isForm) {
        if (input->var_layout == MULTIPART) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, multipartType);
        } else {
            const auto type = input->headers.constFind(QStringLiteral("Content-Type"));
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              type != input->headers.cend() ? *type : QStringLiteral("application/json"));
            if (requestCompressionEnabled)
                request.setRawHeader("Content-Encoding", "gzip");
        }
    } else if (input->var_layout == URL_ENCODED) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    } else if (input->var_layout == MULTIPART) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, multipartType);
    }

    // Because Accept-Encoding is set by hand, QNetworkAccessManager does not decode the body
    // itself; decoding is left to writeDownload and process_response.
    request.setRawHeader("Accept-Encoding", responseCompressionEnabled ? "gzip" : "identity");

    // GET, HEAD and DELETE are sent without content. Any verb other than POST and PUT goes out as
    // a custom request carrying the content.
    QNetworkReply *sent = nullptr;
    const QString &verb = input->http_method;
    if (verb == QLatin1String("GET"))
        sent = manager->get(request);
    else if (verb == QLatin1String("POST"))
        sent = manager->post(request, content);
    else if (verb == QLatin1String("PUT"))
        sent = manager->put(request, content);
    else if (verb == QLatin1String("HEAD"))
        sent = manager->head(request);
    else if (verb == QLatin1String("DELETE"))
        sent = manager->deleteResource(request);
    else
        sent = manager->sendCustomRequest(request, verb.toLatin1(), content);

    // The reply is reparented so it is destroyed with the worker. A null reply leaves reply unset,
    // and only an armed timer can then end the exchange.
    if (sent) {
        reply = sent;
        sent->setParent(this);
        connect(sent, &QNetworkReply::readyRead, this, &PlHttpRequestWorker::on_reply_ready_read);
        connect(sent, &QNetworkReply::finished, this, &PlHttpRequestWorker::on_reply_finished);
    }
    // UniqueConnection keeps repeated execute calls from stacking timeout slots. With interval 0,
    // no timer runs at all.
    if (replyTimer->interval() > 0) {
        connect(replyTimer, &QTimer::timeout, this, &PlHttpRequestWorker::on_reply_timeout, Qt::UniqueConnection);
        replyTimer->start();
    }
}

void PlHttpRequestWorker::on_reply_finished()
{
    if (replyTimer->isActive()) {
        disconnect(replyTimer, &QTimer::timeout, nullptr, nullptr);
        replyTimer->stop();
    }
    QNetworkReply *finished = reply;
    if (!finished)
        return;
    finished->disconnect(this); // one answer per exchange
    error_type = finished->error();
    error_str = finished->errorString();
    // Raw headers with the same name overwrite one another in the map; these values feed
    // AnswerHeaders in process_response.
    for (const auto &pair : finished->rawHeaderPairs())
        responseHeaders.insert(QString::fromUtf8(pair.first), QString::fromUtf8(pair.second));
    bool ok = false;
    // A reply without an HTTP status, as after a connection failure, records -1.
    const int status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&ok);
    httpResponseCode = ok ? status : -1;

    on_reply_ready_read(); // an answer whose bytes came with its end
    process_response();

    // deleteLater rather than delete, since this slot runs inside the reply's own finished signal.
    finished->deleteLater();
    emit on_execution_finished(this);
}

void PlHttpRequestWorker::on_reply_timeout()
{
    error_type = QNetworkReply::TimeoutError;
    response.clear();
    error_str = QStringLiteral("Timed out waiting for response");
    download.reset(); // a download cut short leaves no file
    // Disconnecting before abort() keeps the finished signal that abort emits from also reaching
    // on_reply_finished, so on_execution_finished is emitted once.
    if (QNetworkReply *late = reply) {
        late->disconnect(this);
        late->abort();
        late->deleteLater();
    }
    emit on_execution_finished(this);
}

void PlHttpRequestWorker::fail(QNetworkReply::NetworkError error, const QString &text)
{
    error_type = error;
    error_str = text;
    response.clear();
}

namespace {

// The bare file name of a Content-Disposition "filename" value; empty when it
// cannot serve as a plain name inside the download directory. A name that
// starts with ":" would name a Qt resource instead of a file.
QString plainFileName(QString name)
{
    // Quotes and spaces are trimmed both before and after cutting at the last slash or backslash.
    // A quoted a/b\c.pdf gives c.pdf, while .env, .., or a name ending in a slash gives empty.
    auto strip = [](QString &text) {
        while (!text.isEmpty() && (text.front().isSpace() || text.front() == u'"'))
            text.remove(0, 1);
        while (!text.isEmpty() && (text.back().isSpace() || text.back() == u'"'))
            text.chop(1);
    };
    strip(name);
    const int slash = qMax(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (slash >= 0)
        name = name.mid(slash + 1);
    strip(name);
    if (name.isEmpty() || name.startsWith(u'.') || name.startsWith(u':'))
        return QString();
    // Any C0 control character, DEL or other Unicode control character rejects the whole name.
    for (const QChar c : std::as_const(name)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            return QString();
    }
    return name;
}

// The path of a file called name directly inside directory, joined by hand
// (QDir::filePath takes a ":" name for a resource path); empty when the
// result would lie anywhere else.
QString pathInside(const QString &directory, const QString &name)
{
    if (directory.isEmpty() || directory.startsWith(u':') || name.isEmpty())
        return QString();
    // Trailing slashes are dropped but a lone root is kept. So /tmp/dl// with r.pdf gives
    // /tmp/dl/r.pdf, and / gives /r.pdf.
    QString base = directory;
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    const QString path = base == QLatin1String("/") ? base + name : base + u'/' + name;
    // Once both are made absolute and cleaned, the result must still end in exactly name and sit
    // directly in base. A name such as a/b fails because its file name is only b.
    const QFileInfo info(path);
    if (info.fileName() != name
        || QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(QFileInfo(base).absoluteFilePath()))
        return QString();
    return path;
}

// Disposition, type and encoding of an answer; header names compared
// without regard to case, the last in name order winning.
struct AnswerHeaders
{
    QString disposition;
    QString contentType;
    QString encoding;

    explicit AnswerHeaders(const QMap<QString, QString> &headers)
    {
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            if (it.key().compare(QLatin1String("Content-Disposition"), Qt::CaseInsensitive) == 0)
                disposition = it.value();
            else if (it.key().compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)
                contentType = it.value();
            else if (it.key().compare(QLatin1String("Content-Encoding"), Qt::CaseInsensitive) == 0)
                encoding = it.value();
        }
    }

    // Only the first ';' segment counts, and it must be exactly "attachment" with no spaces or
    // other case. So "attachment; filename=x" passes, while "Attachment" does not.
    bool isAttachment() const
    {
        const QStringList parts = disposition.split(u';', Qt::SkipEmptyParts);
        return !parts.isEmpty() && parts.first() == QLatin1String("attachment");
    }

    bool isDeflated() const
    {
        const QStringList list = PlHttpRequestWorker::contentCodings(encoding);
        return list.contains(QLatin1String("gzip")) || list.contains(QLatin1String("deflate"));
    }
};

// A repeated header name keeps only its last value.
QMap<QString, QString> headerMap(const QNetworkReply *reply)
{
    QMap<QString, QString> map;
    for (const auto &pair : reply->rawHeaderPairs())
        map.insert(QString::fromUtf8(pair.first), QString::fromUtf8(pair.second));
    return map;
}

} // namespace

// Uses the first segment containing "filename" and the text after its first '=', cleaned by
// plainFileName. For example, attachment; filename="r.pdf" gives r.pdf. If that segment has no
// '=', the result is empty and no later segment is tried.
QString PlHttpRequestWorker::attachmentFileName(const QString &disposition)
{
    const QStringList parts = disposition.split(u';', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (!part.contains(QLatin1String("filename")))
            continue;
        const int eq = part.indexOf(u'=');
        return eq >= 0 ? plainFileName(part.mid(eq + 1)) : QString();
    }
    return QString();
}

// Returns the text before the first ';' as it stands, untrimmed and in its original case:
// "text/html; charset=utf-8" gives text/html.
QString PlHttpRequestWorker::mediaType(const QString &contentType)
{
    const QStringList typeParts = contentType.split(u';', Qt::SkipEmptyParts);
    return typeParts.isEmpty() ? QString() : typeParts.first();
}

// Only the part before any ';' is split on commas, with each coding trimmed and lowercased. So
// "GZIP, identity" gives gzip and identity, and empty input gives an empty list.
QStringList PlHttpRequestWorker::contentCodings(const QString &encoding)
{
    const QStringList encodingParts = encoding.split(u';', Qt::SkipEmptyParts);
    QStringList codings;
    if (!encodingParts.isEmpty()) {
        for (const QString &coding : encodingParts.first().split(u',', Qt::SkipEmptyParts))
            codings << coding.trimmed().toLower();
    }
    return codings;
}

// An attachment on its way into the download directory.
struct PlHttpRequestWorker::Download
{
    QString name;
    QString mime;
    std::unique_ptr<QSaveFile> file; // discarded unless committed
    // Initialised only when inflating becomes true, which is also the only case in which the
    // destructor ends it.
    z_stream stream {};
    bool inflating = false;
    bool streamEnded = false;
    // Decoded bytes so far, checked against maxInflated after each chunk.
    qint64 inflated = 0;
    qint64 expected = -1; // Content-Length, -1 when not given
    qint64 received = 0;  // bytes of the body as they came
    QString error; // the first failure; bytes after it are dropped

    ~Download()
    {
        if (inflating)
            inflateEnd(&stream);
    }
};

// Bytes are pulled out only for a download. For any other answer they stay buffered in the reply
// until process_response reads them after the reply finishes.
void PlHttpRequestWorker::on_reply_ready_read()
{
    QNetworkReply *source = reply;
    if (!source)
        return;
    if (!bodyDecided)
        startDownload(source);
    if (download) {
        const QByteArray bytes = source->readAll();
        download->received += bytes.size();
        writeDownload(bytes);
    }
}

void PlHttpRequestWorker::startDownload(QNetworkReply *source)
{
    // Runs once per exchange, on the first readyRead or at finish. It reads status and headers
    // from the reply itself because responseHeaders is filled only when the reply finishes.
    bodyDecided = true;
    bool ok = false;
    const int status = source->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&ok);
    const AnswerHeaders headers(headerMap(source));
    // Only a successful attachment answer becomes a file; process_response
    // decides what becomes of any other.
    if (!ok || status < 200 || status > 299 || !headers.isAttachment())
        return;

    download = std::make_unique<Download>();
    Download &d = *download;
    const QVariant length = source->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        d.expected = length.toLongLong();
    d.name = attachmentFileName(headers.disposition);
    // When the disposition supplies no usable name, a fresh UUID string is used as the file name.
    if (d.name.isEmpty())
        d.name = QUuid::createUuid().toString();
    d.mime = mediaType(headers.contentType);

    // A failure here leaves download set with its error. Later bytes are then dropped, and
    // finishDownload reports the error.
    const QString path = pathInside(workingDirectory, d.name);
    if (path.isEmpty()) {
        d.error = QStringLiteral("Could not save attachment %1 in %2").arg(d.name, workingDirectory);
        return;
    }
    d.file = std::make_unique<QSaveFile>(path);
    if (!d.file->open(QIODevice::WriteOnly)) {
        d.error = QStringLiteral("Could not save attachment %1: %2").arg(path, d.file->errorString());
        return;
    }
    if (headers.isDeflated()) {
        // 32: recognise a gzip or a zlib header by itself.
        if (inflateInit2(&d.stream, 15 + 32) != Z_OK) {
            d.error = QStringLiteral("Could not decode attachment %1").arg(d.name);
            return;
        }
        d.inflating = true;
    }
}

void PlHttpRequestWorker::writeDownload(const QByteArray &bytes)
{
    Download &d = *download;
    if (!d.error.isEmpty() || bytes.isEmpty())
        return;
    if (!d.inflating) {
        if (d.file->write(bytes) != bytes.size())
            d.error = QStringLiteral("Could not save attachment %1: %2").arg(d.file->fileName(), d.file->errorString());
        return;
    }
    if (d.streamEnded)
        return; // bytes after the end of the stream are not part of the file
    d.stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    d.stream.avail_in = uInt(bytes.size());
    char chunk[64 * 1024];
    // Inflates in 64 KiB steps until the input is used up or the stream ends. Z_BUF_ERROR is not
    // fatal here, because the next readyRead may bring the bytes inflate is waiting for.
    while (d.stream.avail_in > 0 && !d.streamEnded) {
        d.stream.next_out = reinterpret_cast<Bytef *>(chunk);
        d.stream.avail_out = sizeof(chunk);
        const int status = ::inflate(&d.stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            d.error = QStringLiteral("Could not decode attachment %1").arg(d.name);
            return;
        }
        const qint64 produced = qint64(sizeof(chunk) - d.stream.avail_out);
        d.inflated += produced;
        // The limit counts every decoded byte so far, so the check trips in the step that passes
        // it. Chunks written before that stay only in the uncommitted save file, which is later
        // dropped.
        if (d.inflated > maxInflated) {
            d.error = QStringLiteral("Attachment %1 inflates past %2 bytes").arg(d.name).arg(maxInflated);
            return;
        }
        if (produced > 0 && d.file->write(chunk, produced) != produced) {
            d.error = QStringLiteral("Could not save attachment %1: %2").arg(d.file->fileName(), d.file->errorString());
            return;
        }
        d.streamEnded = status == Z_STREAM_END;
        if (status == Z_BUF_ERROR && produced == 0)
            break; // needs more input
    }
}

void PlHttpRequestWorker::finishDownload()
{
    // Moving download out means the save file is discarded on every early return, since only
    // commit() keeps it. The checks run in this order: the download's own error, a network error,
    // a length that differs from Content-Length, an unfinished compressed stream, and finally
    // commit.
    std::unique_ptr<Download> done = std::move(download);
    if (!done->error.isEmpty()) {
        fail(QNetworkReply::UnknownContentError, done->error);
        return;
    }
    if (error_type != QNetworkReply::NoError)
        return; // cut off: the partial file is discarded, the network error stands
    // The network layer does not always report a connection that closed
    // before the announced length as an error.
    if (done->expected >= 0 && done->received != done->expected) {
        // For example, with Content-Length 1000 and 600 bytes received, the error reads "ended
        // after 600 of 1000 bytes".
        fail(QNetworkReply::RemoteHostClosedError,
             QStringLiteral("Attachment %1 ended after %2 of %3 bytes")
                 .arg(done->name)
                 .arg(done->received)
                 .arg(done->expected));
        return;
    }
    if (done->inflating && !done->streamEnded) {
        fail(QNetworkReply::UnknownContentError, QStringLiteral("Could not decode attachment %1").arg(done->name));
        return;
    }
    const QString path = done->file->fileName();
    if (!done->file->commit()) {
        fail(QNetworkReply::UnknownContentError,
             QStringLiteral("Could not save attachment %1: %2").arg(path, done->file->errorString()));
        return;
    }
    PlHttpFileElement element;
    element.fileName = path;
    element.requestFileName = done->name;
    element.mimeType = done->mime;
    // Keyed by file name, so a later attachment with the same name replaces this element, just as
    // its commit replaced the file on disk.
    attachments.insert(done->name, element);
}

void PlHttpRequestWorker::process_response()
{
    // Decides the body of every answer that did not stream into a file; a 4xx attachment, for
    // instance, has no download and is read here like any other body. The response stays empty
    // without a Content-Type, for multipart/form-data, for a non-attachment disposition, or for an
    // encoding other than gzip, deflate or identity.
    const AnswerHeaders headers(responseHeaders);
    if (download) {
        finishDownload();
    } else if (!headers.disposition.isEmpty() && !headers.isAttachment()) {
        // inline or any other disposition: the body is not read
    } else if (!headers.contentType.isEmpty()) {
        const QStringList codings = contentCodings(headers.encoding);
        if (mediaType(headers.contentType) == QLatin1String("multipart/form-data")) {
            // not read
        } else if (headers.encoding.isEmpty()) {
            response = reply->readAll();
        } else if (headers.isDeflated()) {
            QByteArray inflated;
            // The whole body is inflated at once, bounded by maxInflated. The error message quotes
            // the Content-Encoding text before any ';'.
            if (inflate(reply->readAll(), maxInflated, &inflated))
                response = inflated;
            else
                fail(QNetworkReply::UnknownContentError,
                     QStringLiteral("Could not decode the %1 response body")
                         .arg(headers.encoding.split(u';', Qt::SkipEmptyParts).value(0).trimmed()));
        } else if (codings.contains(QLatin1String("identity"))) {
            response = reply->readAll();
        }
    }

    process_individual_response();
}

void PlHttpRequestWorker::process_individual_response()
{
}

// ---- compression ------------------------------------------------------------

QByteArray PlHttpRequestWorker::compress(const QByteArray &input, int level, PlCompressionType type)
{
    // windowBits 15+16 adds a gzip wrapper and 15 alone a zlib one, and the level is clamped to
    // 0..9. The output is sized by deflateBound so one Z_FINISH call can complete, and any zlib
    // failure returns an empty array.
    z_stream stream{};
    const int windowBits = type == Gzip ? 15 + 16 : 15;
    if (deflateInit2(&stream, qBound(0, level, 9), Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray output;
    output.resize(int(deflateBound(&stream, uLong(input.size()))));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = uInt(input.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = uInt(output.size());
    const int result = deflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return QByteArray();
    output.resize(int(produced));
    return output;
}

bool PlHttpRequestWorker::inflate(const QByteArray &input, qint64 maxSize, QByteArray *output)
{
    // Here the whole input is present, so Z_BUF_ERROR counts as failure, unlike in writeDownload.
    // The size is checked before appending, so the output never exceeds maxSize, and on any
    // failure *output stays empty.
    output->clear();
    if (input.isEmpty())
        return false;
    z_stream stream{};
    // 32: recognise a gzip or a zlib header by itself.
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = uInt(input.size());
    QByteArray result;
    char chunk[64 * 1024];
    int status = Z_OK;
    bool ok = true;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof(chunk);
        status = ::inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            ok = false; // damaged, or ended before the stream did
            break;
        }
        const qint64 produced = qint64(sizeof(chunk) - stream.avail_out);
        if (qint64(result.size()) + produced > maxSize) {
            ok = false;
            break;
        }
        result.append(chunk, int(produced));
        // Z_OK with no input left and nothing produced means the input ended before the stream
        // did.
        if (status == Z_OK && stream.avail_in == 0 && produced == 0) {
            ok = false; // truncated
            break;
        }
    }
    inflateEnd(&stream);
    if (!ok)
        return false;
    *output = result;
    return true;
}

// Uses DefaultMaxInflatedSize rather than this worker's limit. A failure and a genuinely empty
// result both come back as an empty array.
QByteArray PlHttpRequestWorker::decompress(const QByteArray &input)
{
    QByteArray output;
    inflate(input, DefaultMaxInflatedSize, &output);
    return output;
}

} // namespace PlayerAPI
