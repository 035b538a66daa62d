/*
 * A loopback HTTP/1.1 test server, plain or TLS, that collects the bytes of each connection, cuts
 * complete requests off the front, records them and answers each one. Answers come first from a
 * FIFO queue of scripted answers, then from a handler if set, then from a default. An answer can
 * stay silent, abort the connection, write raw bytes, or send a composed status line, headers and
 * body. listen and listenTls each replace any previous server, and accepted sockets belong to this
 * object rather than to that server.
 */
#include "vqhttptestserver.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Name of the socket property that holds bytes not yet parsed, so a request split across several
// readyRead signals is joined before parsing.
const char *const bufferProperty = "vqHttpBuffer";

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    // Codes not listed get the generic phrase, e.g. status 418 becomes "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

// Parses one complete request from the front of buffer; false when more bytes are needed.
bool takeRequest(QByteArray &buffer, VqHttpTestServer::Request &request)
{
    // Nothing is consumed until the header block is complete; on false the buffer is left
    // untouched so the next read retries from its start.
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Lines are split on '\n' and trimmed, so lines ending in bare LF also parse; header lines
    // with no colon, or a colon in first position, are dropped.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    VqHttpTestServer::Request parsed;
    parsed.requestLine = lines.value(0).trimmed();
    const QList<QByteArray> words = parsed.requestLine.split(' ');
    parsed.method = words.value(0);
    parsed.target = words.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            parsed.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    int pos = end + 4;
    // Chunked encoding takes precedence over any Content-Length header.
    if (parsed.header("transfer-encoding").toLower().contains("chunked")) {
        QByteArray body;
        for (;;) {
            const int lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // The size is hex and anything after ';' is ignored, e.g. "1a;ext=1" gives 26. A line
            // that does not parse returns false, the same result as missing bytes.
            const int size = buffer.mid(pos, lineEnd - pos).split(';').first().trimmed().toInt(&ok, 16);
            if (!ok)
                return false;
            pos = lineEnd + 2;
            // A zero-size chunk ends the body; one further line is consumed, which is the empty
            // line when there are no trailers.
            if (size == 0) {
                const int trailerEnd = buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return false;
                pos = trailerEnd + 2;
                break;
            }
            // The chunk data and its CRLF must both be present, e.g. size 5 at pos 100 needs at
            // least 107 bytes.
            if (buffer.size() < pos + size + 2)
                return false;
            body += buffer.mid(pos, size);
            pos += size + 2;
        }
        parsed.body = body;
    } else {
        // A missing or non-numeric Content-Length reads as 0, giving an empty body.
        const qint64 length = parsed.header("content-length").toLongLong();
        if (buffer.size() < pos + length)
            return false;
        parsed.body = buffer.mid(pos, int(length));
        pos += int(length);
    }
    // Only this request's bytes are removed, so a pipelined request behind it stays for the next
    // loop round.
    buffer.remove(0, pos);
    request = parsed;
    return true;
}

} // namespace

// Returns the first header matching case-insensitively; an absent header and an empty value both
// give an empty array, which hasHeader tells apart.
QByteArray VqHttpTestServer::Request::header(const QByteArray &name) const
{
    for (const Header &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

bool VqHttpTestServer::Request::hasHeader(const QByteArray &name) const
{
    for (const Header &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

VqHttpTestServer::Answer VqHttpTestServer::Answer::json(int status, const QByteArray &body)
{
    return withHeaders(status, {{"Content-Type", "application/json; charset=utf-8"}}, body);
}

VqHttpTestServer::Answer VqHttpTestServer::Answer::withHeaders(int status, const QList<Header> &headers,
                                                               const QByteArray &body)
{
    Answer a;
    a.status = status;
    a.headers = headers;
    a.body = body;
    return a;
}

VqHttpTestServer::Answer VqHttpTestServer::Answer::silent()
{
    Answer a;
    a.mode = Silent;
    return a;
}

VqHttpTestServer::Answer VqHttpTestServer::Answer::close()
{
    Answer a;
    a.mode = Close;
    return a;
}

VqHttpTestServer::VqHttpTestServer(QObject *parent)
    : QObject(parent)
{
}

VqHttpTestServer::~VqHttpTestServer() = default;

bool VqHttpTestServer::listen(quint16 port)
{
    // The old server is closed and released first, so m_server always refers to the one just
    // created.
    close();
    m_tls = false;
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &VqHttpTestServer::onPendingConnection);
    return m_server->listen(QHostAddress::LocalHost, port);
}

bool VqHttpTestServer::listenTls(const QSslCertificate &certificate, const QSslKey &key, quint16 port)
{
    close();
    m_tls = true;
    auto *server = new QSslServer(this);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    // Clients are not asked for a certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    m_server = server;
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &VqHttpTestServer::onPendingConnection);
    return m_server->listen(QHostAddress::LocalHost, port);
}

void VqHttpTestServer::close()
{
    if (m_server) {
        m_server->close();
        // Deletion is deferred to the event loop; accepted sockets were reparented to this object,
        // so they stay open after the server goes.
        m_server->deleteLater();
        m_server = nullptr;
    }
}

quint16 VqHttpTestServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QUrl VqHttpTestServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(port())
                    .arg(pathAndQuery));
}

void VqHttpTestServer::enqueue(const Answer &answer)
{
    m_queue.append(answer);
}

void VqHttpTestServer::setDefaultAnswer(const Answer &answer)
{
    m_default = answer;
}

void VqHttpTestServer::setHandler(std::function<Answer(const Request &)> handler)
{
    m_handler = std::move(handler);
}

QList<VqHttpTestServer::Request> VqHttpTestServer::requests() const
{
    return m_requests;
}

void VqHttpTestServer::clearRequests()
{
    m_requests.clear();
}

int VqHttpTestServer::connectionCount() const
{
    return m_connections;
}

// Drains every pending connection, counts each one, and deletes each socket once it disconnects.
void VqHttpTestServer::onPendingConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        ++m_connections;
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes already buffered on a fresh socket are handled at once instead of waiting for a
        // later readyRead.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void VqHttpTestServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray buffer = socket->property(bufferProperty).toByteArray() + socket->readAll();
    Request request;
    // Stops once the socket is no longer connected, e.g. after a Close answer has aborted it.
    while (socket->state() == QAbstractSocket::ConnectedState && takeRequest(buffer, request)) {
        // Storing the remainder before the signal and the answer run means a nested onReadyRead
        // during them starts from the remaining bytes.
        socket->setProperty(bufferProperty, buffer);
        m_requests.append(request);
        emit requestReceived(request);
        answer(socket, request);
    }
    socket->setProperty(bufferProperty, buffer);
}

void VqHttpTestServer::answer(QTcpSocket *socket, const Request &request)
{
    // Precedence is queue, then handler, then default; a queued answer is used only once.
    Answer a = m_default;
    if (!m_queue.isEmpty())
        a = m_queue.takeFirst();
    else if (m_handler)
        a = m_handler(request);

    if (a.mode == Answer::Silent)
        return;
    if (a.mode == Answer::Close) {
        socket->abort();
        return;
    }
    // Raw bytes are written verbatim, and status, headers and body are ignored.
    if (!a.raw.isEmpty()) {
        socket->write(a.raw);
        if (a.closeAfter)
            socket->disconnectFromHost();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' '
        + (a.reason.isEmpty() ? reasonPhrase(a.status) : a.reason) + "\r\n";
    // An explicit Content-Length header suppresses the computed one.
    bool hasLength = false;
    for (const Header &h : a.headers) {
        out += h.first + ": " + h.second + "\r\n";
        if (h.first.compare("content-length", Qt::CaseInsensitive) == 0)
            hasLength = true;
    }
    if (!hasLength)
        out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    out += "\r\n";
    // HEAD replies carry the headers, including the body's length, but not the body.
    if (request.method != "HEAD")
        out += a.body;
    socket->write(out);
    if (a.closeAfter)
        socket->disconnectFromHost();
}
