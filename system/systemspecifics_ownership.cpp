#include "system/systemspecifics.h"
#include "system/systemspecifics_p.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows on one path.
constexpr int MaxLinks = 40;

// Owns one file descriptor.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// A descriptor that names an object without opening it for reading or writing.
Descriptor openPath(int dir, const char *name)
{
    return Descriptor(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

// The box user's own group and, when the host knows the user, its other groups.
std::vector<gid_t> boxUserGroups()
{
    std::vector<gid_t> groups{SystemSpecificsPrivate::BoxGroupId};
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(SystemSpecificsPrivate::BoxUserId, &entry, buffer.data(), buffer.size(), &found) != 0
        || found == nullptr)
        return groups;
    int count = 64;
    std::vector<gid_t> list(static_cast<size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, list.data(), &count) < 0) {
        list.resize(size_t(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, list.data(), &count) < 0)
            return groups;
    }
    list.resize(size_t(count));
    groups.insert(groups.end(), list.begin(), list.end());
    return groups;
}

// True when the box user may add, remove or replace names in the directory.
bool boxUserMayWrite(const struct stat &dir)
{
    if (dir.st_uid == SystemSpecificsPrivate::BoxUserId) // an owner may always grant itself write access
        return true;
    if (dir.st_mode & S_IWOTH)
        return true;
    if (!(dir.st_mode & S_IWGRP))
        return false;
    const std::vector<gid_t> groups = boxUserGroups();
    return std::find(groups.begin(), groups.end(), dir.st_gid) != groups.end();
}

// Adds the names of path to the names still to walk (the next one last). A
// trailing "/" becomes a last name "." so that what comes before it must be a
// directory and is followed when it is a link, as the kernel does.
void queueNames(const QByteArray &path, std::vector<std::string> &names)
{
    std::vector<std::string> added;
    for (const QByteArray &name : path.split('/')) {
        if (!name.isEmpty())
            added.push_back(name.toStdString());
    }
    if (path.size() > 1 && path.endsWith('/'))
        added.push_back(".");
    names.insert(names.end(), added.rbegin(), added.rend());
}

enum class Resolution { Opened, Refused, Failed };

// Walks path one name at a time. A link is followed only when root owns it and
// the directory that holds it (the one actually opened, so nothing can be swapped
// in between) is not writable for the box user; any other link refuses. A link
// that is the last name of the path is kept in lastLink. On failure errno tells why.
Resolution walk(const QByteArray &path, Descriptor &result, Descriptor &lastLink)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return Resolution::Failed;
    }
    Descriptor current(::open(path.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.isValid())
        return Resolution::Failed;
    std::vector<std::string> names;
    queueNames(path, names);
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.back();
        names.pop_back();
        Descriptor next = openPath(current.get(), name.c_str());
        struct stat info {};
        if (!next.isValid() || ::fstat(next.get(), &info) != 0)
            return Resolution::Failed;
        if (S_ISLNK(info.st_mode)) {
            struct stat holder {};
            if (::fstat(current.get(), &holder) != 0)
                return Resolution::Failed;
            if (info.st_uid != 0 || boxUserMayWrite(holder))
                return Resolution::Refused;
            if (++links > MaxLinks) {
                errno = ELOOP;
                return Resolution::Failed;
            }
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(next.get(), "", target, sizeof target);
            if (length < 0)
                return Resolution::Failed;
            if (size_t(length) >= sizeof target) {
                errno = ENAMETOOLONG;
                return Resolution::Failed;
            }
            const QByteArray text(target, int(length));
            if (text.startsWith('/')) {
                current = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!current.isValid())
                    return Resolution::Failed;
            }
            if (names.empty() && !lastLink.isValid())
                lastLink = std::move(next);
            queueNames(text, names);
            continue;
        }
        if (names.empty()) {
            result = std::move(next);
            return Resolution::Opened;
        }
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            return Resolution::Failed;
        }
        current = std::move(next);
    }
    // The path names the starting directory itself ("/") or a link led back to it.
    result = std::move(current);
    return Resolution::Opened;
}

// Opens what an ownership change of path applies to. A link that is the last
// name of the path (no trailing "/") is followed to a directory, as when a data
// directory lies on other storage; in place of anything else (a file, nothing)
// the link itself changes, and what it leads to keeps its owner.
Resolution openForOwnerChange(const QByteArray &path, Descriptor &result)
{
    Descriptor lastLink;
    const Resolution resolution = walk(path, result, lastLink);
    if (resolution == Resolution::Refused || !lastLink.isValid())
        return resolution;
    struct stat info {};
    if (resolution == Resolution::Opened && ::fstat(result.get(), &info) == 0 && S_ISDIR(info.st_mode))
        return resolution;
    result = std::move(lastLink);
    return Resolution::Opened;
}

} // namespace

bool SystemSpecificsPrivate::changeOwner(const QString &path, uid_t user, gid_t group)
{
    const QByteArray bytes = path.toUtf8();
    Descriptor object;
    switch (openForOwnerChange(bytes, object)) {
    case Resolution::Refused:
        qCWarning(lcSystemSpecifics,
                  "Not changing the owner of %s: a link on its way could have been placed by the box user",
                  bytes.constData());
        return false;
    case Resolution::Opened:
        // Changed through the descriptor: the object opened above, whatever its name leads to now.
        if (::fchownat(object.get(), "", user, group, AT_EMPTY_PATH) == 0)
            return true;
        break;
    case Resolution::Failed:
        break;
    }
    qCCritical(lcSystemSpecifics, "Failed to run chown on file: %s", bytes.constData());
    return false;
}
