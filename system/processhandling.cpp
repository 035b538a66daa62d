/*
 * Starts programs as another user with fork and execve, waits for them, drops the rights of the
 * current process, and moves desktop windows through xdotool. runProgram prepares everything the
 * child needs in a ChildPlan before fork, since the child may then make only async-signal-safe
 * calls. runChild then switches the supplementary groups, the group id and the user id in that
 * order and tries each program candidate in turn. The environment passed on has XDG_RUNTIME_DIR
 * replaced by a fixed value. A test can make every group switch fail through an atomic flag, which
 * both the parent and the forked child read.
 */
#include "system/processhandling.h"
#include "system/processhandling_testing.h"

#include "system/hostpaths.h"

#include <QProcess>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int ChildFailureExitCode = 127;
const char BoxRuntimeDir[] = "XDG_RUNTIME_DIR=/run/user/1000";

// Test seam: lock-free, so a forked child may read it.
std::atomic<bool> groupSwitchRefused{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// initgroups, unless a test refuses the group switch.
int initUserGroups(const char *user, gid_t group)
{
    if (groupSwitchRefused.load()) {
        errno = EPERM;
        return -1;
    }
    return ::initgroups(user, group);
}

// setgroups, unless a test refuses the group switch. Async-signal-safe.
int setUserGroups(const std::vector<gid_t> &groups)
{
    if (groupSwitchRefused.load()) {
        errno = EPERM;
        return -1;
    }
    return ::setgroups(groups.size(), groups.data());
}

// The user-database entry of uid, copied out of the reentrant lookup.
struct UserEntry
{
    std::string name;
    gid_t group = 0;
};

std::optional<UserEntry> lookupUser(uid_t uid)
{
    // sysconf returns -1 when it gives no size hint, so 16384 bytes are used instead.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    for (;;) {
        passwd entry{};
        passwd *found = nullptr;
        const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // A buffer that is too small gives ERANGE; it is doubled and the lookup retried up to 1
        // MiB, after which the lookup fails.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found)
            return std::nullopt;
        // The strings of entry point into buffer, so the name is copied before the buffer goes
        // away; a null name becomes an empty string.
        return UserEntry{found->pw_name ? found->pw_name : "", found->pw_gid};
    }
}

// The supplementary groups of a user, its primary group included.
std::optional<std::vector<gid_t>> groupsOf(const UserEntry &user)
{
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int count = int(groups.size());
        // getgrouplist returns -1 when the array is too small and then sets count to the number
        // needed. The array grows to that size, or doubles, for at most eight tries.
        if (::getgrouplist(user.name.c_str(), user.group, groups.data(), &count) >= 0) {
            groups.resize(size_t(count));
            return groups;
        }
        groups.resize(size_t(count) > groups.size() ? size_t(count) : groups.size() * 2);
    }
    return std::nullopt;
}

// What the child needs, prepared in full before fork: after fork the child
// may only call async-signal-safe functions.
struct ChildPlan
{
    // argv and envp point into argStore and envStore, so those vectors must not change after the
    // pointers are taken.
    std::vector<std::string> argStore;
    std::vector<char *> argv;
    std::vector<std::string> envStore;
    std::vector<char *> envp;
    std::vector<std::string> candidates; // where the program is looked for, in order
    bool switchUser = false;
    // False when the user or its groups could not be looked up; the child then reports the failure
    // instead of running the program.
    bool switchPossible = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string switchFailedText;
    std::string pathPrefix; // "<path>: " for the start failure message
};

std::vector<std::string> programCandidates(const std::string &path)
{
    // A path with a slash is used as given, with no PATH search; an empty path gives no
    // candidates, so the child reports ENOENT.
    if (path.find('/') != std::string::npos)
        return {path};
    if (path.empty())
        return {};
    const char *searchPath = ::getenv("PATH");
    // "/bin:/usr/bin" is searched when PATH is not set.
    std::string dirs = searchPath ? searchPath : "/bin:/usr/bin";
    std::vector<std::string> result;
    size_t start = 0;
    for (;;) {
        const size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry means the current directory: with PATH "/usr/bin::/bin" and "ls",
        // the candidates are "/usr/bin/ls", "./ls" and "/bin/ls".
        if (dir.empty())
            dir = ".";
        result.push_back(dir + "/" + path);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return result;
}

void writeAll(int fd, const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        // Interrupted writes are retried; any other error ends the write quietly.
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text += written;
        length -= size_t(written);
    }
}

void writeText(int fd, const char *text)
{
    writeAll(fd, text, std::strlen(text));
}

// Runs in the forked child: async-signal-safe calls only, never returns.
[[noreturn]] void runChild(const ChildPlan &plan)
{
    // SIGPIPE goes back to its default action, because an ignored signal would stay ignored across
    // execve and the program would inherit that.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);

    if (plan.switchUser) {
        // Groups first: a child must never run as the user with the caller's groups.
        errno = 0;
        // The group id is set before the user id because, after setuid to an ordinary user, setgid
        // would be refused. The getuid and geteuid checks confirm that no other identity remains.
        // errno is reset first, so a failure that sets no errno prints no reason.
        const bool switched = plan.switchPossible && setUserGroups(plan.groups) == 0
                              && ::setgid(plan.gid) == 0 && ::setuid(plan.uid) == 0
                              && ::getuid() == plan.uid && ::geteuid() == plan.uid;
        if (!switched) {
            const int error = errno;
            writeAll(STDERR_FILENO, plan.switchFailedText.data(), plan.switchFailedText.size());
            // Without switchPossible the lookup had already failed before fork, so no errno
            // belongs to this failure and only the text is written.
            if (plan.switchPossible && error != 0) {
                const char *description = ::strerrordesc_np(error);
                writeText(STDERR_FILENO, ": ");
                writeText(STDERR_FILENO, description ? description : "Unknown error");
            }
            writeText(STDERR_FILENO, "\n");
            ::_exit(ChildFailureExitCode);
        }
    }

    int error = ENOENT;
    bool deniedSomewhere = false;
    for (const std::string &candidate : plan.candidates) {
        ::execve(candidate.c_str(), plan.argv.data(), plan.envp.data());
        error = errno;
        // Permission denied at one candidate does not stop the search through the others.
        if (error == EACCES) {
            deniedSomewhere = true;
            continue;
        }
        // These errors mean the program is not usable at this candidate; any other error ends the
        // search and is the one reported.
        if (error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV || error == ETIMEDOUT)
            continue;
        break;
    }
    // When a later candidate was simply missing, the earlier EACCES is reported instead.
    if (deniedSomewhere && (error == ENOENT || error == ENOTDIR))
        error = EACCES;
    // The message reads "<path>: <reason>", and exit code 127 lets the parent see that the program
    // never ran.
    writeAll(STDERR_FILENO, plan.pathPrefix.data(), plan.pathPrefix.size());
    const char *description = ::strerrordesc_np(error);
    writeText(STDERR_FILENO, description ? description : "Unknown error");
    writeText(STDERR_FILENO, "\n");
    ::_exit(ChildFailureExitCode);
}

} // namespace

std::optional<std::string> userNameFromId(uid_t uid)
{
    const std::optional<UserEntry> entry = lookupUser(uid);
    if (!entry)
        return std::nullopt;
    return entry->name;
}

gid_t groupIdFromId(uid_t uid)
{
    const std::optional<UserEntry> entry = lookupUser(uid);
    return entry ? entry->group : 0;
}

bool changeUidRequired(int uid)
{
    return uid > 0 && uid_t(uid) != ::getuid();
}

std::shared_ptr<ProcessHandling::ProcessInfo>
ProcessHandling::runProgram(const std::string &path, const std::vector<std::string> &args, int uid, bool,
                            bool, const std::string &, bool, bool, bool)
{
    auto info = std::make_shared<ProcessInfo>();
    info->program = path;
    // Each argument is appended after a space, so arguments begins with a space whenever there are
    // any.
    for (const std::string &argument : args) {
        info->arguments += ' ';
        info->arguments += argument;
    }

    ChildPlan plan;
    // argv[0] is the path as given.
    plan.argStore.push_back(path);
    plan.argStore.insert(plan.argStore.end(), args.begin(), args.end());
    for (std::string &argument : plan.argStore)
        plan.argv.push_back(argument.data());
    plan.argv.push_back(nullptr);

    // Every inherited XDG_RUNTIME_DIR entry is dropped, so the one added next is the only one.
    for (char **entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "XDG_RUNTIME_DIR=", 16) != 0)
            plan.envStore.emplace_back(*entry);
    }
    plan.envStore.emplace_back(BoxRuntimeDir);
    for (std::string &entry : plan.envStore)
        plan.envp.push_back(entry.data());
    plan.envp.push_back(nullptr);

    plan.candidates = programCandidates(path);
    plan.pathPrefix = path + ": ";

    // Only a positive uid other than the current real uid asks for a switch; 0 and negative values
    // keep the caller's identity.
    if (changeUidRequired(uid)) {
        plan.switchUser = true;
        plan.uid = uid_t(uid);
        plan.switchFailedText = "Unable to switch to user id " + std::to_string(uid);
        if (const std::optional<UserEntry> user = lookupUser(plan.uid)) {
            plan.gid = user->group;
            if (const std::optional<std::vector<gid_t>> groups = groupsOf(*user)) {
                plan.groups = *groups;
                plan.switchPossible = true;
            }
        }
    }

    const pid_t pid = ::fork();
    // A failed fork is marked by exit code -1, and no child exists.
    if (pid < 0) {
        info->exitCode = -1;
        return info;
    }
    if (pid == 0)
        runChild(plan);
    // The parent only records the pid; waitForTermination reaps the child later.
    info->pid = pid;
    return info;
}

bool ProcessHandling::waitForTermination(std::shared_ptr<ProcessInfo> info)
{
    if (!info)
        return false;
    // A failed fork or an unset pid gives exit code -1.
    if (info->pid <= 0) {
        info->exitCode = -1;
        return false;
    }
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(info->pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result != info->pid) {
        info->exitCode = -1;
        return false;
    }
    // A child ended by a signal still returns true, but with exit code -1. A normal exit gives its
    // own code, which is 127 when the child could not start the program.
    info->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

bool ProcessHandling::isRunning(int pid)
{
    // 0 and negative numbers name process groups (or every process) for both
    // calls below: they never name one process.
    if (pid <= 0)
        return false;
    ::waitpid(pid, nullptr, WNOHANG);
    // The WNOHANG waitpid just before reaps this process if it is an exited child of ours, so such
    // a child reads as not running rather than as still present.
    return ::kill(pid, 0) == 0;
}

void ProcessHandling::cleanupProcess(std::shared_ptr<ProcessInfo>)
{
}

bool ProcessHandling::dropPrivileges(int uid)
{
    // No change is made for uid 0, a negative uid or the current uid, and that counts as success.
    if (!changeUidRequired(uid))
        return true;
    const std::optional<UserEntry> user = lookupUser(uid_t(uid));
    if (!user)
        return false;
    // Without the user's own groups the process would keep the caller's (root's).
    if (initUserGroups(user->name.c_str(), user->group) != 0)
        return false;
    // setgid comes before setuid because afterwards the process could no longer change its group.
    if (::setgid(user->group) != 0)
        return false;
    if (::setuid(uid_t(uid)) != 0)
        return false;
    // Confirms that the real uid actually changed.
    return ::getuid() == uid_t(uid);
}

void ProcessHandlingTesting::setGroupSwitchRefused(bool refused)
{
    groupSwitchRefused.store(refused);
}

bool ProcessHandling::hasAdminRights()
{
    // Either the real or the effective user id being 0 counts.
    return ::getuid() == 0 || ::geteuid() == 0;
}

namespace {

// Runs xdotool with an argument list; true when it ended normally with exit code 0.
bool runXdotool(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(HostPaths::program(QStringLiteral("xdotool")), arguments);
    if (!process.waitForStarted(-1))
        return false;
    // Closing the write channel gives xdotool end of input; the wait that follows has no time
    // limit.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A window id as xdotool prints it: decimal digits only.
bool isWindowId(const QByteArray &text)
{
    // More than 20 digits is refused; 20 digits holds any 64-bit number.
    if (text.isEmpty() || text.size() > 20)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

bool ProcessHandling::setMainWindowPosition(int pid, bool activate, bool, int x, int y, int width,
                                            int height)
{
    QProcess search;
    search.start(HostPaths::program(QStringLiteral("xdotool")),
                 {QStringLiteral("search"), QStringLiteral("--any"), QStringLiteral("--pid"),
                  QString::number(pid), QStringLiteral("--name"), QStringLiteral("dummy")});
    if (!search.waitForStarted(-1))
        return false;
    search.closeWriteChannel();
    search.waitForFinished(-1);
    const QByteArray output = search.readAllStandardOutput();
    // No output means no window matched or xdotool failed; either way nothing is moved.
    if (output.isEmpty())
        return false;

    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray &line : lines) {
        QByteArray id;
        for (const char c : line) {
            // Spaces, control characters and bytes from 0x7f up are dropped before the digit
            // check.
            if (c > ' ' && c < 0x7f)
                id.append(c);
        }
        // Only a numeric window id ever reaches xdotool.
        if (!isWindowId(id))
            continue;
        const QString window = QString::fromLatin1(id);
        // The move needs both coordinates at 0 or above, and the resize needs both dimensions
        // above 0. A failed move or resize skips the remaining steps for that window only.
        if (x >= 0 && y >= 0
            && !runXdotool({QStringLiteral("windowmove"), window, QString::number(x), QString::number(y)}))
            continue;
        if (width > 0 && height > 0
            && !runXdotool({QStringLiteral("windowsize"), window, QString::number(width),
                            QString::number(height)}))
            continue;
        if (activate)
            runXdotool({QStringLiteral("windowactivate"), window});
    }
    // True as soon as the search printed anything, even when no line held a window id.
    return true;
}
