// Downloads a large attachment (200 MiB by default) from a local server
// through the request worker and prints how far the process's peak resident
// size rose above its resting size, next to the goal. Figures only; nothing
// is asserted.
//
//   bench_download [mebibytes]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "PlHttpRequest.h"

using namespace PlayerAPI;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kGoalMiB = 64;

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Answers every request with one attachment of `size` bytes, written in
// chunks as the socket drains, so the server itself holds little.
class StreamingServer : public QObject
{
public:
    explicit StreamingServer(qint64 size)
        : m_size(size)
        , m_chunk(256 * 1024, 'x')
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    void setSize(qint64 size) { m_size = size; }

private:
    void serve(QTcpSocket *socket)
    {
        auto *request = new QByteArray;
        auto *left = new qint64(0); // bytes of the current answer still to write
        auto pump = [this, socket, left] {
            while (*left > 0 && socket->bytesToWrite() < 4 * m_chunk.size()) {
                const qint64 n = qMin<qint64>(*left, m_chunk.size());
                socket->write(m_chunk.constData(), n);
                *left -= n;
            }
        };
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, left, pump] {
            *request += socket->readAll();
            const int end = request->indexOf("\r\n\r\n");
            if (*left > 0 || end < 0)
                return;
            request->remove(0, end + 4);
            *left = m_size;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Disposition: attachment; filename=big.bin\r\nContent-Length: "
                          + QByteArray::number(m_size) + "\r\n\r\n");
            pump();
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        connect(socket, &QTcpSocket::disconnected, socket, [socket, request, left] {
            delete request;
            delete left;
            socket->deleteLater();
        });
    }

    QTcpServer m_server;
    qint64 m_size;
    QByteArray m_chunk;
};

// One download into dir; returns the saved size, -1 on failure.
qint64 download(QNetworkAccessManager &manager, quint16 port, const QString &dir)
{
    PlHttpRequestWorker worker(nullptr, &manager);
    worker.setWorkingDirectory(dir);
    PlHttpRequestInput input(QStringLiteral("http://127.0.0.1:%1/big").arg(port), QStringLiteral("GET"));
    bool done = false;
    QObject::connect(&worker, &PlHttpRequestWorker::on_execution_finished, [&done] { done = true; });
    worker.execute(&input);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (worker.error_type != QNetworkReply::NoError) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(worker.error_str));
        return -1;
    }
    return QFileInfo(worker.getHttpFileElement().fileName).size();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 mebibytes = argc > 1 ? std::atoll(argv[1]) : 200;
    QTemporaryDir dir;
    StreamingServer server(kMiB);
    if (!dir.isValid() || !server.listen()) {
        std::fprintf(stderr, "cannot set up the temporary directory or the server\n");
        return 1;
    }
    QNetworkAccessManager manager;

    // A small download first, so that the network stack's threads and
    // buffers are part of the resting size.
    if (download(manager, server.port(), dir.path()) != kMiB)
        return 1;
    const long restingKiB = peakKiB();

    server.setSize(mebibytes * kMiB);
    QElapsedTimer timer;
    timer.start();
    const qint64 saved = download(manager, server.port(), dir.path());
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (saved != mebibytes * kMiB) {
        std::fprintf(stderr, "saved %lld bytes instead of %lld\n", saved, mebibytes * kMiB);
        return 1;
    }
    const double riseMiB = (peakKiB() - restingKiB) / 1024.0;
    std::printf("download of %lld MiB as an attachment: %.1f MiB/s\n", mebibytes, mebibytes / seconds);
    std::printf("peak resident size above resting: %.1f MiB (goal: below %lld MiB) %s\n", riseMiB, kGoalMiB,
                riseMiB < kGoalMiB ? "ok" : "OVER");
    return 0;
}
