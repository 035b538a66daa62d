/*
 * Changes or creates permission bits through a file descriptor opened with O_NOFOLLOW, so the
 * fstat and fchmod act on the very file that was opened.
 */
#include "config/filemode.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vq {
namespace filemode {

bool adjust(const QString &path, mode_t add, mode_t remove)
{
    const QByteArray bytes = path.toUtf8();
    int fd = ::open(bytes.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A file that may be written but not read can still have its mode changed.
    if (fd < 0 && errno == EACCES)
        fd = ::open(bytes.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0;
    if (ok) {
        // Keeps the permission, setuid, setgid and sticky bits, dropping the file type.
        const mode_t present = info.st_mode & 07777;
        // Example: present 0640, add 0004, remove 0040 gives 0604.
        const mode_t wanted = (present | add) & ~remove;
        if (wanted != present)
            ok = ::fchmod(fd, wanted) == 0;
    }
    ::close(fd);
    return ok;
}

bool createIfMissing(const QString &path, mode_t mode)
{
    const QByteArray bytes = path.toUtf8();
    const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // The umask may have taken bits away; the mode asked for is the mode wanted.
    ::fchmod(fd, mode);
    ::close(fd);
    return true;
}

} // namespace filemode
} // namespace vq
