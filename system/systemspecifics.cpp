#include "system/systemspecifics.h"

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSystemSpecifics, "common.system")

namespace {

constexpr uid_t BoxUserId = 1000;
constexpr gid_t BoxGroupId = 1000;

void changeOwner(const QString &path, uid_t user, gid_t group)
{
    const QByteArray bytes = path.toUtf8();
    // A symbolic link is changed itself; its target is never touched.
    if (::fchownat(AT_FDCWD, bytes.constData(), user, group, AT_SYMLINK_NOFOLLOW) != 0)
        qCCritical(lcSystemSpecifics, "Failed to run chown on file: %s", bytes.constData());
}

} // namespace

void SystemSpecifics::chownToUser(const QString &path)
{
    if (!hasRootPriviliges())
        return;
    changeOwner(path, BoxUserId, BoxGroupId);
}

void SystemSpecifics::chownToSystem(const QString &path)
{
    changeOwner(path, 0, 0);
}

bool SystemSpecifics::hasRootPriviliges()
{
    return ::getuid() == 0;
}
