#include "vqtest.h"

#include <QDir>
#include <QTcpServer>

namespace vqtest {

namespace {
TempRoots *g_roots = nullptr;
}

TempRoots::TempRoots()
    : m_dir(QDir::tempPath() + QStringLiteral("/vqtest-XXXXXX"))
{
    Q_ASSERT(m_dir.isValid());
    QDir().mkpath(dataRoot());
    QDir().mkpath(installRoot());
    QDir().mkpath(home());
    qputenv("VQ_DATA_ROOT", dataRoot().toLocal8Bit());
    qputenv("VQ_INSTALL_ROOT", installRoot().toLocal8Bit());
    qputenv("VARQUILLE_PATH_PREFIX", root().toLocal8Bit());
    qputenv("HOME", home().toLocal8Bit());
    qunsetenv("VQ_SNAP");
    g_roots = this;
}

QString TempRoots::root() const { return m_dir.path(); }
QString TempRoots::dataRoot() const { return root() + QStringLiteral("/opt/varquille/data"); }
QString TempRoots::installRoot() const { return root() + QStringLiteral("/opt/varquille"); }
QString TempRoots::home() const { return root() + QStringLiteral("/home"); }
TempRoots *TempRoots::instance() { return g_roots; }

quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

QString peersDir()
{
    const QByteArray dir = qgetenv("VQ_TEST_PEERS_DIR");
    return QString::fromLocal8Bit(dir);
}

QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("VQ_SOURCE_DIR"));
}

} // namespace vqtest
