/*
 * Starts a program as the ordinary user when the test runs as root, and does a plain start
 * otherwise. The root path first settles the environment and rewrites the LSAN_OPTIONS
 * suppressions path into readableDir. It then opens the program as a descriptor and builds argv
 * and envp in one shared ExecImage before the fork. The child-process modifier only drops groups,
 * gid and uid and calls fexecve on that prepared data, so nothing is allocated in the child.
 */
#include "ordinaryuser.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace vqtest {

namespace {

// Used as both the gid and the uid the child switches to.
constexpr uid_t OrdinaryId = 65534;

// What the child needs after fork(): prepared here, since it may not allocate there.
struct ExecImage
{
    int fd = -1;
    // Owns the bytes that argv and envp point into; the pointers are only taken after every
    // push_back, so no reallocation can invalidate them.
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    std::vector<char *> envp;

    // The image is shared with the modifier lambda, so the descriptor is closed only when the last
    // shared copy goes, after the modifier is cleared.
    ~ExecImage()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Returns pointers to from[begin, end) followed by the null terminator that execve-style calls
    // need; when begin equals end the result is just the null.
    static std::vector<char *> pointers(std::vector<QByteArray> &from, size_t begin, size_t end)
    {
        std::vector<char *> result;
        for (size_t i = begin; i < end; ++i)
            result.push_back(from[i].data());
        result.push_back(nullptr);
        return result;
    }
};

// Points a suppressions file of LSAN_OPTIONS at a copy in dir that everyone may read.
QString withReadableSuppressions(const QString &options, const QString &dir)
{
    // Group 2 captures the path after suppressions= up to the next colon; only the first such
    // option is matched and rewritten.
    static const QRegularExpression file(QStringLiteral("(^|:)suppressions=([^:]+)"));
    const QRegularExpressionMatch match = file.match(options);
    if (!match.hasMatch())
        return options;
    const QString copy = dir + QStringLiteral("/lsan.supp");
    QFile::remove(copy);
    // If the copy fails, the options are returned unchanged and the child may not be able to read
    // the original file.
    if (!QFile::copy(match.captured(2), copy))
        return options;
    // Readable by group and others, so the child can still open it after setuid.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QString result = options;
    // Only the captured path span is replaced, so the options around it keep their text and order.
    result.replace(match.capturedStart(2), match.capturedLength(2), copy);
    return result;
}

} // namespace

bool startAsOrdinaryUser(QProcess &process, const QString &program, const QStringList &arguments,
                         const QString &readableDir)
{
    process.setWorkingDirectory(readableDir);
    if (::getuid() != 0) {
        process.start(program, arguments);
        return process.waitForStarted();
    }

    QProcessEnvironment env = process.processEnvironment();
    // An unset process environment comes back empty; the system one is used because the child gets
    // an explicit envp instead of inheriting.
    if (env.isEmpty())
        env = QProcessEnvironment::systemEnvironment();
    if (env.contains(QStringLiteral("LSAN_OPTIONS")))
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   withReadableSuppressions(env.value(QStringLiteral("LSAN_OPTIONS")), readableDir));
    process.setProcessEnvironment(env);

    auto image = std::make_shared<ExecImage>();
    // Opened while this process is still root, so a program under a directory that only root can
    // enter can still be run after the privileges are dropped.
    image->fd = ::open(QFile::encodeName(program).constData(), O_RDONLY | O_CLOEXEC);
    if (image->fd < 0)
        return false;
    image->storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        image->storage.push_back(argument.toLocal8Bit());
    // Splits storage: entries before argc are the program and its arguments, and the ones after it
    // are environment entries.
    const size_t argc = image->storage.size();
    for (const QString &entry : env.toStringList())
        image->storage.push_back(entry.toLocal8Bit());
    image->argv = ExecImage::pointers(image->storage, 0, argc);
    image->envp = ExecImage::pointers(image->storage, argc, image->storage.size());

    // Runs in the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([image] {
        // Supplementary groups and the gid are dropped before setuid, because once the uid is no
        // longer root the group can no longer be changed; any failure exits with 126 and never
        // runs the program.
        if (::setgroups(0, nullptr) != 0 || ::setgid(OrdinaryId) != 0 || ::setuid(OrdinaryId) != 0)
            ::_exit(126);
        ::fexecve(image->fd, image->argv.data(), image->envp.data());
        ::_exit(127);
    });
    process.start(program, arguments);
    const bool started = process.waitForStarted();
    // Cleared so that later starts of the same QProcess run normally; this also drops the lambda's
    // copy of the image.
    process.setChildProcessModifier({});
    return started;
}

} // namespace vqtest
