#pragma once
// Helpers shared by the service back-ends (runProgram also by the host layer);
// not part of the library's interface.

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace ServiceHandlingSupport {

// False (with a warning in the given category) for a name that
// ServiceHandling::isValidServiceName refuses.
bool checkName(const QLoggingCategory &category, const QString &name);

// False (with a warning) for a value that holds a control character (CR, LF,
// tab, ...), which could add a line to a service definition.
bool checkValue(const QLoggingCategory &category, const char *what, const QString &value);

// Writes text as UTF-8 to a temporary file beside path and renames it into
// place, so a definition file is never seen half written.
bool writeFileAtomically(const QString &path, const QString &text);

// The launcher command line of a tool as one text: program path and arguments
// joined with single blanks.
QString launcherCommandLine(const QString &tool, const QString &version, bool runAsUser);

struct ProgramResult
{
    bool started = false;
    bool finished = false; // finished in time, without crashing
    bool crashed = false;
    int exitCode = -1;
    QByteArray output; // standard output; empty unless the program finished
    bool timedOut() const { return started && !finished && !crashed; }
    bool succeeded() const { return finished && exitCode == 0; }
};

// Runs an outside program with an argument list, never through a shell, and
// waits for it (timeoutMs -1: without limit). The limit holds for starting and
// finishing together. A program still running at the limit is killed and
// waited for, so it never outlives the call.
ProgramResult runProgram(const QString &program, const QStringList &arguments, int timeoutMs = -1);

} // namespace ServiceHandlingSupport
