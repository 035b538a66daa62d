#pragma once
// Shared pieces of the messaging client tests: a completion-queue reader on its
// own thread, a box key, a fenk-test-server without the token check, a stub to a
// running fenk-test-server; log lines are caught with LogCapture (logcapture.h).

#include "grpcreader.h"

#include "fenk.grpc.pb.h"
#include "fenkserverprocess.h"
#include "logcapture.h"
#include "vqtest.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <grpcpp/grpcpp.h>

#include <memory>
#include <optional>

namespace fenktest {

// The completion-queue reader on "GrpcThread", as the client runs it.
class ReaderThread
{
public:
    ReaderThread()
    {
        thread.setObjectName(QStringLiteral("GrpcThread"));
        reader = new GrpcReader;
        reader->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, reader, &GrpcReader::readFromCompletionQueue);
        thread.start();
    }
    ~ReaderThread() { stop(); }
    void stop()
    {
        if (!reader)
            return;
        reader->shutdown();
        thread.quit();
        thread.wait();
        delete reader;
        reader = nullptr;
    }
    grpc::CompletionQueue *cq() { return reader->cq(); }

    QThread thread;
    GrpcReader *reader = nullptr;
};

inline std::shared_ptr<fenk::v1::Fenk::Stub> makeStub(quint16 port)
{
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    return std::shared_ptr<fenk::v1::Fenk::Stub>(fenk::v1::Fenk::NewStub(channel));
}

// A box key pair in the given folder; returns the public key file.
inline QString makeKey(const QString &folder)
{
    QDir().mkpath(folder);
    const QString privateKey = folder + QStringLiteral("/id_rsa.pem");
    const QString publicKey = folder + QStringLiteral("/id_rsa.pub.pem");
    if (!QFile::exists(publicKey) && !FenkServerProcess::createBoxKey(privateKey, publicKey))
        return QString();
    return publicKey;
}

// Starts a fenk-test-server that takes any bearer token, with a box key in
// the test's temporary root.
inline void startServerWithoutAuthCheck(FenkServerProcess *server)
{
    const QString key = makeKey(vqtest::TempRoots::instance()->root() + QStringLiteral("/key"));
    QVERIFY(!key.isEmpty());
    FenkServerProcess::Options options;
    options.publicKeyFile = key;
    options.authCheck = false;
    QVERIFY(server->start(options));
}

} // namespace fenktest
