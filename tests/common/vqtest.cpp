/*
 * Holds the shared test helpers. TempRoots creates a temporary tree with data, install and home
 * directories, points the VQ environment variables and HOME at it, and records itself for
 * instance(). freePort reserves a loopback TCP port, and peersDir and sourceDir read paths that
 * the environment supplies.
 */
#include "vqtest.h"

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vqtest {

namespace {
// Set by the TempRoots constructor; instance() returns it and is null before any TempRoots is
// built.
TempRoots *g_roots = nullptr;
}

TempRoots::TempRoots()
    : m_dir(QDir::tempPath() + QStringLiteral("/vqtest-XXXXXX"))
{
    Q_ASSERT(m_dir.isValid());
    QDir().mkpath(dataRoot());
    QDir().mkpath(installRoot());
    QDir().mkpath(home());
    // The variables are set after the directories exist, so code that reads them finds real paths.
    qputenv("VQ_DATA_ROOT", dataRoot().toLocal8Bit());
    qputenv("VQ_INSTALL_ROOT", installRoot().toLocal8Bit());
    qputenv("VARQUILLE_PATH_PREFIX", root().toLocal8Bit());
    qputenv("HOME", home().toLocal8Bit());
    // VQ_SNAP is removed so that a value from the calling environment cannot change the code under
    // test.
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
    // A port that is closed again before its peer binds it can be handed to
    // another test meanwhile; so the socket stays open for the life of the
    // process (close-on-exec: children hold nothing).
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero is the failure value for every error path.
    if (fd < 0)
        return 0;
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The zero port left by the value initialisation asks the kernel to pick any free port on
    // loopback; getsockname then reads back which one.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0
        || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    // Converted from network byte order; the socket is deliberately left open.
    return ntohs(address.sin_port);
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
