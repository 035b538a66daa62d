#pragma once
// Test support: the host as the box's code sees it through the host table, made
// of a temporary root and a folder of fake programs.
//
//   vqtest::FakeHost host;                 // redirects HostPaths at once
//   host.addProgram("systemctl", 3);       // exits with 3
//   ... code under test runs HostPaths::program("systemctl") ...
//   QCOMPARE(host.calls(), (QList<QStringList>{{"systemctl", "is-active", "vqX"}}));
//
// Every fake program appends its name and arguments to one shared record, so
// the order of calls across programs is kept. A program the test did not add
// does not exist: nothing real is ever started while the table is redirected.

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vqtest {

class FakeHost
{
public:
    FakeHost();
    ~FakeHost();

    bool isValid() const;
    // The temporary root that stands for "/".
    QString root() const;
    // A fixed host path below the temporary root.
    QString path(const QString &fixedPath) const;

    // A fake program that records its call, prints output on standard output
    // and exits with exitCode; with sleepSeconds it first sleeps (as itself, so
    // a kill ends it).
    void addProgram(const QString &name, int exitCode = 0, const QByteArray &output = QByteArray(),
                    int sleepSeconds = 0);
    // A fake program made of the recording line and the given shell text.
    void addScript(const QString &name, const QByteArray &body);
    void removeProgram(const QString &name);

    // Every recorded call in order: program base name, then its arguments.
    QList<QStringList> calls() const;
    void clearCalls();

private:
    QTemporaryDir m_dir;
};

} // namespace vqtest
