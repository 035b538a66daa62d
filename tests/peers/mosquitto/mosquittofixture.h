#pragma once
// A private mosquitto broker on 127.0.0.1 for tests and benchmarks.
//
// Link the static library `vqmosquittofixture` and include "mosquittofixture.h".
//
//     vqtest::MosquittoFixture broker;      // nothing runs yet
//     QVERIFY(broker.start());              // free port, own config, waits until it accepts
//     client.connect(broker.host(), broker.port());
//     QVERIFY(broker.stop());               // e.g. to test a lost connection
//     QVERIFY(broker.restart());            // same port again
//
// The broker runs /usr/sbin/mosquitto with a config file that the fixture
// writes into its own temporary directory: one listener on 127.0.0.1 at the
// port, anonymous access, no persistence, `set_tcp_nodelay true`, and only
// warnings and errors logged (to the test's standard error). start() and
// restart() block the calling thread until the broker accepts TCP connections
// (or the time-out passes); stop() blocks until the process has ended. The
// destructor stops a running broker. Parallel test processes are safe: the
// port comes from vqtest::freePort(), which holds it for the test process, so
// no other test can take it, not even while the broker is stopped.
//
// The broker is killed when the test process ends, even by a crash.
//
// The fixture is not a QObject and needs no running event loop.

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

class QProcess;

namespace vqtest {

class MosquittoFixture
{
public:
    // port 0 picks a free port on the first start().
    explicit MosquittoFixture(quint16 port = 0);
    ~MosquittoFixture();

    MosquittoFixture(const MosquittoFixture &) = delete;
    MosquittoFixture &operator=(const MosquittoFixture &) = delete;

    // Starts the broker and waits until it accepts connections. True when it
    // does; a broker that is already running counts as started.
    bool start(int timeoutMs = 10000);
    // Stops the broker (SIGTERM, then SIGKILL) and waits for its end.
    bool stop(int timeoutMs = 5000);
    // stop() followed by start() on the same port.
    bool restart(int timeoutMs = 10000);

    bool isRunning() const;
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString configFile() const;

    // The broker program that is run.
    static QString program() { return QStringLiteral("/usr/sbin/mosquitto"); }

private:
    bool writeConfig() const;

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

} // namespace vqtest
