// No secret reaches a log: the service runs end to end at DEBUG level with
// every category on, its server traffic through an authenticating proxy, with
// known values for the proxy passwords, the box's salts, the bearer token and
// the signature of its key; standard output, the log files and the journal
// fields must hold none of them.

#include "fenkserverprocess.h"
#include "mosquittofixture.h"
#include "receiverprocess.h"
#include "rsacryptoserviceprovider.h"
#include "serviceprocess.h"
#include "vqbuildsettings.h"
#include "vqtest.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {

// Fixed values are planted here so that every log can be searched for them afterwards.
const QByteArray ProxyUser = "proxy-user";
const QByteArray ProxyPass = "Pr0xyPass-4c1f9e";
const QByteArray WebProxyPass = "WebPr0xyPass-93d2a7";
const QByteArray BoxSalt = "BoxSalt-5e8b12";

// An HTTP proxy on loopback that wants a login: CONNECT tunnels (gRPC) and
// absolute-form requests (HTTP/1.1), to 127.0.0.1 only. It keeps the
// Proxy-Authorization values it saw.
class LoopbackProxy : public QTcpServer
{
public:
    // Holds the raw credential after each Proxy-Authorization keyword, in the order seen. The test
    // looks for the expected Basic login among them.
    QList<QByteArray> logins;

protected:
    // Each connection gets a socket parented to the proxy and its own header buffer. The buffer is
    // shared with the lambda and grows until the blank line that ends the request head.
    void incomingConnection(qintptr descriptor) override
    {
        auto *client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        auto head = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client, head]() {
            // Once a connection is tunnelling, this handler ignores its data. The second readyRead
            // handler forwards it instead.
            if (client->property("tunnel").toBool())
                return;
            head->append(client->readAll());
            // An incomplete header block stays in the buffer until more bytes arrive.
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            QList<QByteArray> lines = head->left(end).split('\n');
            // Any bytes after the header: a request body, or the first tunnel bytes sent together
            // with CONNECT.
            const QByteArray rest = head->mid(end + 4);
            const QList<QByteArray> request = lines.takeFirst().trimmed().split(' ');
            QByteArray target = request.value(1);
            QByteArrayList kept;
            for (const QByteArray &line : std::as_const(lines)) {
                const QByteArray l = line.trimmed();
                // The match ignores case, and mid(20) skips the 20 characters of
                // "proxy-authorization:".
                if (l.toLower().startsWith("proxy-authorization:"))
                    logins.append(l.mid(20).trimmed());
                else if (!l.toLower().startsWith("connection:") && !l.toLower().startsWith("proxy-connection:"))
                    kept.append(l);
            }
            QByteArray upstreamHead;
            // For CONNECT the target is already host:port. Nothing but the leftover bytes goes
            // upstream.
            if (request.value(0) == "CONNECT") {
                upstreamHead.clear();
            } else {
                if (!target.startsWith("http://"))
                    return client->abort();
                target = target.mid(7);
                const qsizetype slash = target.indexOf('/');
                upstreamHead = request.value(0) + ' ' + (slash < 0 ? QByteArray("/") : target.mid(slash)) + ' '
                               + request.value(2) + "\r\n" + kept.join("\r\n") + "\r\nConnection: close\r\n\r\n" + rest;
                target = slash < 0 ? target : target.left(slash);
            }
            // The host is everything before the last colon. Any name other than the two loopback
            // names aborts the connection.
            const qsizetype colon = target.lastIndexOf(':');
            const QByteArray host = target.left(colon);
            if (host != "127.0.0.1" && host != "localhost")
                return client->abort();
            // The upstream socket is parented to the client socket, so it is deleted with it.
            auto *upstream = new QTcpSocket(client);
            client->setProperty("tunnel", true);
            const bool connectMethod = request.value(0) == "CONNECT";
            // Once the upstream connects, a CONNECT gets its 200 reply and any early bytes are
            // passed on. Otherwise the rebuilt head is sent. Bytes the client sent while waiting
            // are flushed after that.
            connect(upstream, &QTcpSocket::connected, client, [client, upstream, upstreamHead, connectMethod, rest]() {
                if (connectMethod) {
                    client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                    if (!rest.isEmpty())
                        upstream->write(rest);
                } else {
                    upstream->write(upstreamHead);
                }
                if (client->bytesAvailable())
                    upstream->write(client->readAll());
            });
            // Client data is written only after the upstream connects. Until then it stays in the
            // client socket for the connected handler to read.
            connect(client, &QTcpSocket::readyRead, upstream, [client, upstream]() {
                if (upstream->state() == QAbstractSocket::ConnectedState)
                    upstream->write(client->readAll());
            });
            connect(upstream, &QTcpSocket::readyRead, client, [client, upstream]() { client->write(upstream->readAll()); });
            // Either side closing, or an upstream error, closes the other side.
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(upstream, &QTcpSocket::errorOccurred, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
            // The port is the text after the last colon. The connection always goes to the IPv4
            // loopback address, even for "localhost".
            upstream->connectToHost(QHostAddress::LocalHost, target.mid(colon + 1).toUShort());
        });
    }
};

} // namespace

class TestBrokerSecrets : public QObject
{
    Q_OBJECT

private slots:
    void noSecretInAnyLog()
    {
        // The service binary must exist before anything is started.
        QVERIFY(QFile::exists(ServiceProcess::program()));
        const QString root = vqtest::TempRoots::instance()->root();
        vqtest::MosquittoFixture mosquitto;
        QVERIFY(mosquitto.start());
        QVERIFY(FenkServerProcess::createBoxKey(root + "/box.pem", root + "/box.pub.pem"));
        FenkServerProcess server;
        FenkServerProcess::Options serverOptions;
        serverOptions.publicKeyFile = root + "/box.pub.pem";
        serverOptions.boxId = QStringLiteral("process-box");
        // A short token lifetime: the service authenticates more than once.
        serverOptions.tokenLifetime = 5;
        QVERIFY(server.start(serverOptions));
        LoopbackProxy proxy;
        // The proxy listens on a free loopback port, which goes into the PROXY setting.
        QVERIFY(proxy.listen(QHostAddress::LocalHost));

        ServiceProcess service;
        ServiceProcess::Options options;
        options.root = root + "/service";
        options.boxKeyFile = root + "/box.pem";
        options.serverAuthority = server.authority();
        options.mqttPort = mosquitto.port();
        options.logLevel = QStringLiteral("DEBUG");
        // Both proxy passwords are set from the planted values. Only the first proxy carries the
        // service's server traffic.
        options.commonLines = {QStringLiteral("PROXY=127.0.0.1:%1").arg(proxy.serverPort()),
                               "PROXY_USER=" + QString::fromLatin1(ProxyUser),
                               "PROXY_PASS=" + QString::fromLatin1(ProxyPass),
                               QStringLiteral("WEBPROXY=127.0.0.1:9"), QStringLiteral("WEBPROXY_USER=web"),
                               "WEBPROXY_PASS=" + QString::fromLatin1(WebProxyPass)};
        // Enables debug output for every logging category.
        options.serviceLines = {QStringLiteral("LOGRULES=*.debug=true")};
        options.journal = true;
        const QString journal = root + "/journal.txt";
        // A preloaded library captures the journal entries into a file, which is read at the end.
        options.environment.insert("LD_PRELOAD", QStringLiteral(JOURNAL_CAPTURE_LIBRARY));
        options.environment.insert("VQ_TEST_JOURNAL_FILE", journal);
        options.environment.insert("ASAN_OPTIONS", "detect_leaks=1:verify_asan_link_order=0");
        // The box's own salt, in its settings file.
        QDir().mkpath(options.root + "/data/ini");
        QFile boxIni(options.root + "/data/ini/box.ini");
        QVERIFY(boxIni.open(QIODevice::WriteOnly));
        boxIni.write("[Security]\ndailyPasswordSalt=" + BoxSalt + "\n");
        boxIni.close();

        QVERIFY(service.start(options));
        // Allows up to 60 s for the service to open its first stream. On failure, the last 3000
        // bytes of its output become the message.
        QVERIFY2(server.waitForRecords("listen-open", 1, 60000), service.log().right(3000).constData());
        ReceiverProcess receiver;
        QVERIFY(receiver.start(mosquitto.port(), "secret-receiver"));
        // Three messages are sent one after another. Each must get its final commit before the
        // next is pushed.
        for (int i = 0; i < 3; ++i) {
            server.push(QJsonObject{{"msgId", QStringLiteral("s-%1").arg(i)}, {"topic", "secrets"},
                                    {"textPayload", "{}"}, {"validCommitIdentifier", QJsonArray{"secret-receiver"}}});
            QVERIFY(server.waitFor([&server, i]() { return !server.finalCommits(QStringLiteral("s-%1").arg(i)).isEmpty(); }, 30000));
        }
        // Past the token's lifetime the next commit needs a new token: a second
        // authentication, with a new signature.
        QTest::qWait(6000);
        server.push(QJsonObject{{"msgId", "s-late"}, {"topic", "secrets"}, {"textPayload", "{}"},
                                {"validCommitIdentifier", QJsonArray{"secret-receiver"}}});
        QVERIFY(server.waitFor([&server]() { return !server.finalCommits("s-late").isEmpty(); }, 60000));
        // At least two authentications, so there are at least two signatures to look for.
        QVERIFY(server.waitForRecords("auth", 2, 30000));
        QVERIFY(service.terminate() >= 0);

        // The proxy was in use with the login.
        const QByteArray login = "Basic " + (ProxyUser + ':' + ProxyPass).toBase64();
        // The login proves that the traffic really went through the proxy with the planted
        // credentials.
        QVERIFY(proxy.logins.contains(login));

        // Every secret the run held, in the forms a log line could show it.
        QList<QByteArray> markers{ProxyPass, ProxyPass.toBase64(), WebProxyPass, BoxSalt, login.mid(6),
                                  QByteArray(VQ_BUILD_CHECKSUM_SALT), QByteArray(VQ_BUILD_DAILY_PASSWORD_SALT),
                                  // every JWT starts with the Base64 of '{"'
                                  QByteArray("eyJ")};
        // Each auth record's timestamp is signed again with the box key and SHA-512, which
        // recreates the signature the service sent. The full Base64 and the first 24 characters of
        // its Base64 and hex forms all become markers, so a shortened log line still matches.
        RSACryptoServiceProvider key = RSACryptoServiceProvider::fromPemFile(root + "/box.pem");
        QVERIFY(key.hasKey());
        const QList<QJsonObject> auths = server.records("auth");
        for (const QJsonObject &auth : auths) {
            const QByteArray signature = key.sign(auth.value("timestamp").toString().toUtf8(), RSACryptoServiceProvider::Sha512);
            QVERIFY(!signature.isEmpty());
            markers << signature.toBase64() << signature.toBase64().left(24) << signature.toHex().left(24);
        }

        // Standard output, every file the service wrote apart from its stores of
        // settings and keys, and the journal fields.
        QList<QPair<QString, QByteArray>> outputs{{"standard output", service.log()}};
        // Walks every file under the service root recursively, hidden files included. Only the
        // database, settings and key stores are skipped.
        QDirIterator files(options.root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains("/data/db/") || path.contains("/data/ini/") || path.contains("/data/keys/"))
                continue;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            outputs.append({path, file.readAll()});
        }
        QFile journalFile(journal);
        // The journal file exists only if the preloaded library captured something.
        QVERIFY2(journalFile.open(QIODevice::ReadOnly), "no journal entries were sent");
        outputs.append({"journal", journalFile.readAll()});
        // These checks prove the outputs hold real logging: a commit line in standard output and
        // journal fields in the journal. Empty outputs cannot pass the search.
        QVERIFY(outputs.first().second.contains("Committing message with id s-late"));
        QVERIFY(outputs.last().second.contains("MESSAGE="));

        QStringList hits;
        for (const auto &output : std::as_const(outputs)) {
            for (const QByteArray &marker : std::as_const(markers)) {
                // Only the first hit of each marker in each output is reported. It shows the
                // marker's first 12 bytes and 120 bytes of context, starting up to 60 bytes before
                // the hit.
                const qsizetype at = output.second.indexOf(marker);
                if (at >= 0)
                    hits << QStringLiteral("%1 holds %2: ...%3...")
                                .arg(output.first, QString::fromLatin1(marker.left(12)),
                                     QString::fromUtf8(output.second.mid(qMax<qsizetype>(0, at - 60), 120)));
            }
        }
        QVERIFY2(hits.isEmpty(), qPrintable(hits.join('\n')));
        server.stop();
    }
};

VQ_TEST_MAIN(TestBrokerSecrets)
#include "tst_brokersecrets.moc"
