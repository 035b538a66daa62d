/*
 * Holds the name check that every service back-end uses and the helpers the back-ends share.
 * Back-ends call checkName and checkValue before a value reaches a definition file or a command.
 * They then use writeFileAtomically or runProgram. launcherCommandLine turns the launcher lookup
 * into the single text that follows Exec= or ExecStart=.
 */
#include "system/servicehandling.h"
#include "system/servicehandling_p.h"

#include "config/pathbuilder.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <climits>

namespace {
// Upper bound on a name's length. checkName logs at most one character beyond it, which is enough
// to show that a name was too long.
constexpr int kMaxServiceNameLength = 200;
} // namespace

ServiceHandling::ServiceHandling(QObject *parent, bool runAsUser)
    : QObject(parent)
    , runAsUser(runAsUser)
{
}

ServiceHandling::~ServiceHandling() = default;

bool ServiceHandling::isValidServiceName(const QString &name)
{
    // Built once and shared by every call. The anchors make the whole name match, so a single
    // blank or slash refuses it.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.@-]+$"));
    if (name.isEmpty() || name.size() > kMaxServiceNameLength)
        return false;
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // A leading dash would be read as an option by the service manager's tools.
    if (name.startsWith(QLatin1Char('-')))
        return false;
    return pattern.match(name).hasMatch();
}

namespace ServiceHandlingSupport {

bool checkName(const QLoggingCategory &category, const QString &name)
{
    if (ServiceHandling::isValidServiceName(name))
        return true;
    // The stream form quotes the name and escapes control characters in it.
    qCWarning(category) << "Refusing invalid service name" << name.left(kMaxServiceNameLength + 1);
    return false;
}

bool checkValue(const QLoggingCategory &category, const char *what, const QString &value)
{
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control) {
            qCWarning(category) << "Refusing" << what << "with a control character:" << value;
            return false;
        }
    }
    return true;
}

bool writeFileAtomically(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QByteArray bytes = text.toUtf8();
    // On a short write, cancelWriting and returning before commit leave any old file at path
    // untouched and drop the temporary one.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString launcherCommandLine(const QString &tool, const QString &version, bool runAsUser)
{
    // The pair holds the argument list first and the program path second. The line is the path
    // followed by each argument after one blank, with no quoting added.
    const auto command =
        PathBuilder::getLauncherCommand(tool.toStdString(), version.toStdString(), runAsUser, false, std::string());
    QString line = QString::fromUtf8(command.second.c_str());
    for (const std::string &argument : command.first)
        line += QLatin1Char(' ') + QString::fromUtf8(argument.c_str());
    return line;
}

ProgramResult runProgram(const QString &program, const QStringList &arguments, int timeoutMs)
{
    ProgramResult result;
    // One deadline covers both waits. With timeoutMs 5000 and a start that takes 1200 ms,
    // waitForFinished gets about 3800 ms.
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(qint64(timeoutMs));
    // What is left of the one limit (-1: none), for each wait in turn.
    const auto remaining = [&deadline] { return int(qMin<qint64>(deadline.remainingTime(), INT_MAX)); };
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(remaining())) {
        // A program that failed to start, or did not start in time, is killed and waited for
        // without limit. started stays false.
        process.kill();
        process.waitForFinished(-1);
        return result;
    }
    result.started = true;
    if (!process.waitForFinished(remaining())) {
        process.kill();
        process.waitForFinished(-1);
        return result;
    }
    // A crash leaves finished false, so output stays empty and timedOut is false. exitCode is
    // still copied.
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.finished = !result.crashed;
    result.exitCode = process.exitCode();
    if (result.finished)
        result.output = process.readAllStandardOutput();
    return result;
}

} // namespace ServiceHandlingSupport
