#pragma once
// Shared test support: every test process gets its own temporary roots before
// anything computes a path, plus a few helpers for tests with real peers.

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

namespace vqtest {

// Creates a temporary directory and points VQ_DATA_ROOT, VQ_INSTALL_ROOT,
// VARQUILLE_PATH_PREFIX and HOME into it; VQ_SNAP is cleared.
// Must be created before anything computes a path (VQ_TEST_MAIN does that).
class TempRoots
{
public:
    TempRoots();
    QString root() const;        // the temporary directory itself
    QString dataRoot() const;    // <root>/opt/varquille/data
    QString installRoot() const; // <root>/opt/varquille
    QString home() const;        // <root>/home

    static TempRoots *instance(); // the roots of this test process

private:
    QTemporaryDir m_dir;
};

// A TCP port on 127.0.0.1 held for this test process until it ends. The port
// is bound but not listened on: connections to it are refused, and the kernel
// gives it to nobody else, neither to a bind to port 0 nor as the local port
// of an outgoing connection, so parallel tests cannot take it from each other.
// A peer given the number can still listen on it, as often as it restarts:
// mosquitto, gRPC servers and QTcpServer bind with SO_REUSEADDR, which a bound
// socket that does not listen allows. 0 when no port could be held.
quint16 freePort();

// The folder where the test peers' binaries were built.
QString peersDir();

// The top of the source tree.
QString sourceDir();

} // namespace vqtest

// Like QTEST_GUILESS_MAIN, with the temporary roots set up first.
#define VQ_TEST_MAIN(TestObject)                                 \
    int main(int argc, char *argv[])                             \
    {                                                            \
        vqtest::TempRoots vqTestRoots;                           \
        QCoreApplication app(argc, argv);                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                 \
        TestObject tc;                                           \
        QTEST_SET_MAIN_SOURCE_PATH                               \
        return QTest::qExec(&tc, argc, argv);                    \
    }
