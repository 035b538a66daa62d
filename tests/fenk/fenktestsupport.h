#pragma once
// Shared pieces of the messaging client tests: a completion-queue reader on its
// own thread, a box key, a fenk-test-server without the token check, a stub to a
// running fenk-test-server and a capture of log lines.

#include "grpcreader.h"

#include "fenk.grpc.pb.h"
#include "fenkserverprocess.h"
#include "vqtest.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <grpcpp/grpcpp.h>

#include <memory>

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

struct LogLine
{
    QtMsgType type;
    QString category;
    QString text;
};

// Collects every log line of the process (from any thread).
class LogCapture
{
public:
    static void install()
    {
        previous() = qInstallMessageHandler(&LogCapture::handler);
    }
    static void clear()
    {
        QMutexLocker locker(&mutex());
        lines().clear();
    }
    static QList<LogLine> linesOf(const QString &category)
    {
        QMutexLocker locker(&mutex());
        QList<LogLine> result;
        for (const LogLine &line : lines()) {
            if (line.category == category)
                result.append(line);
        }
        return result;
    }
    static QStringList textsOf(const QString &category)
    {
        QStringList texts;
        for (const LogLine &line : linesOf(category))
            texts.append(line.text);
        return texts;
    }
    static int count(const QString &category, const QString &text)
    {
        return textsOf(category).count(text);
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        {
            QMutexLocker locker(&mutex());
            lines().append({type, QString::fromLatin1(context.category), text});
        }
        if (previous())
            previous()(type, context, text);
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QList<LogLine> &lines()
    {
        static QList<LogLine> l;
        return l;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
};

} // namespace fenktest
