/*
 * Answers questions about paths with POSIX calls and manages a "current" symbolic link that points
 * at one directory of a versioned tree. isValidCurrent inspects the link itself with lstat and
 * readlink, while getCurrent follows it fully with realpath. setCurrent builds a new link and then
 * reports through isValidCurrent.
 */
#include "system/filehandling.h"

#include "system/stringops.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string lastField(const std::string &text)
{
    std::vector<std::string> fields;
    StringOps::split(text, '/', fields);
    return fields.empty() ? std::string() : fields.back();
}

std::string readLinkText(const std::string &linkPath)
{
    char buffer[1024];
    // readlink writes no terminating zero, so the returned length bounds the string; a target
    // longer than the buffer is cut.
    const ssize_t length = ::readlink(linkPath.c_str(), buffer, sizeof(buffer) - 1);
    if (length < 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

// A relative link target names a path below the link's own directory.
std::string resolveAgainstLinkDirectory(const std::string &linkPath, const std::string &target)
{
    if (target.empty() || target.front() == '/')
        return target;
    const std::string::size_type slash = linkPath.rfind('/');
    if (slash == std::string::npos)
        return target;
    // Example: link "/opt/app/current" with target "2.1" gives "/opt/app/2.1".
    return linkPath.substr(0, slash + 1) + target;
}

} // namespace

bool FileHandling::fileExists(const std::string &path)
{
    // access follows links, so a link whose target is gone reports false.
    return ::access(path.c_str(), F_OK) == 0;
}

bool FileHandling::directoryExists(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileHandling::isExecutable(const std::string &path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

bool FileHandling::isSymLink(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    return isSymLink(static_cast<unsigned int>(info.st_mode));
}

bool FileHandling::isSymLink(unsigned int mode)
{
    return (mode & 0xF000u) == 0xA000u;
}

bool FileHandling::removeFile(const std::string &path)
{
    return ::unlink(path.c_str()) == 0;
}

std::string FileHandling::getSymlinkTarget(const std::string &path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::string();
    return std::string(resolved);
}

std::string FileHandling::getApplicationFilePath()
{
    return getSymlinkTarget("/proc/self/exe");
}

std::string FileHandling::getCurrent(const std::string &linkPath)
{
    if (!isSymLink(linkPath))
        return std::string();
    // realpath resolves the whole chain, so this names the final directory, not the text stored in
    // the link.
    return lastField(getSymlinkTarget(linkPath));
}

int FileHandling::isValidCurrent(std::string linkPath, std::string &version, std::string root)
{
    (void)root;
    struct stat info;
    // lstat looks at the link itself, so a dangling link still reaches the later checks and gives
    // 1.
    if (::lstat(linkPath.c_str(), &info) != 0)
        return 3;
    if (!isSymLink(static_cast<unsigned int>(info.st_mode)))
        return 2;
    const std::string target = readLinkText(linkPath);
    version = lastField(target);
    return directoryExists(resolveAgainstLinkDirectory(linkPath, target)) ? 0 : 1;
}

int FileHandling::setCurrent(std::string linkPath, std::string &version, std::string root)
{
    const std::string target = root + "/" + version;
    if (!directoryExists(target))
        return 1;

    // The new link is made beside the old one and renamed over it, so the
    // entry never disappears, and a failure leaves the old link untouched.
    static std::atomic<unsigned int> counter{0};
    // The pid plus a per-process counter keep temporary names apart between processes and between
    // threads of one process.
    const std::string temporary = linkPath + ".new-" + std::to_string(::getpid()) + "-"
            + std::to_string(counter.fetch_add(1));
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0)
        return 3;
    if (::rename(temporary.c_str(), linkPath.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return 3;
    }
    // version is set again from the new link's target, e.g. root "/opt/app/v" and version "2.1"
    // give target "/opt/app/v/2.1" and version "2.1".
    return isValidCurrent(linkPath, version, root);
}
