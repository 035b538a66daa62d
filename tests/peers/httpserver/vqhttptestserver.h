#pragma once
// A scriptable HTTP/1.1 test server on 127.0.0.1, for tests of HTTP clients.
//
//   VqHttpTestServer server;
//   QVERIFY(server.listen());                       // free port on 127.0.0.1
//   server.enqueue(VqHttpTestServer::Answer::json(200, R"({"a":1})"));
//   ... client sends to server.url("/path") ...
//   QTRY_COMPARE(server.requests().size(), 1);
//   server.requests().first().header("user-agent");
//
// Answers: each request takes the next queued answer; with an empty queue the
// handler (setHandler) decides, else the default answer (200, no headers, no
// body). An answer gives status, reason, headers in order (exactly those: no
// Content-Type is added; Content-Length is added unless given or the answer is
// raw), body and mode: Respond, Silent (never answer, keep the connection), or
// Close (drop the connection without a word). `raw` replaces the whole answer
// with the given bytes.
//
// Recording: every request is kept with its raw request line, its headers in
// order (names as sent) and its body (requests with Content-Length or chunked
// bodies). Connections are kept alive as HTTP/1.1 allows.
//
// TLS: listenTls() with a certificate and key that the test provides (for
// example made with `openssl req -x509`); clients then use https://localhost
// or https://127.0.0.1 and must trust or ignore the certificate.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <functional>

class QTcpServer;
class QTcpSocket;

class VqHttpTestServer : public QObject
{
    Q_OBJECT

public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Request
    {
        QByteArray requestLine; // e.g. "GET /a?b=1 HTTP/1.1"
        QByteArray method;
        QByteArray target;      // path and query as sent
        QList<Header> headers;  // in order, names as sent
        QByteArray body;

        // Value of the first header of that name (case-insensitive); empty when none.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    struct Answer
    {
        enum Mode { Respond, Silent, Close };
        int status = 200;
        QByteArray reason;      // empty: a standard phrase
        QList<Header> headers;
        QByteArray body;
        Mode mode = Respond;
        QByteArray raw;         // when not empty, sent instead of all of the above
        bool closeAfter = false;

        static Answer json(int status, const QByteArray &body);
        static Answer withHeaders(int status, const QList<Header> &headers, const QByteArray &body);
        static Answer silent();
        static Answer close();
    };

    explicit VqHttpTestServer(QObject *parent = nullptr);
    ~VqHttpTestServer() override;

    bool listen(quint16 port = 0);
    bool listenTls(const QSslCertificate &certificate, const QSslKey &key, quint16 port = 0);
    void close();

    quint16 port() const;
    QUrl url(const QString &pathAndQuery = QString()) const; // http(s)://127.0.0.1:<port><path>

    void enqueue(const Answer &answer);
    void setDefaultAnswer(const Answer &answer);
    void setHandler(std::function<Answer(const Request &)> handler);

    QList<Request> requests() const;
    void clearRequests();
    int connectionCount() const; // connections accepted so far

Q_SIGNALS:
    void requestReceived(const VqHttpTestServer::Request &request);

private:
    void onPendingConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    QList<Answer> m_queue;
    Answer m_default;
    std::function<Answer(const Request &)> m_handler;
    QList<Request> m_requests;
    int m_connections = 0;
};
