#pragma once
// A fake host for the host-layer tests: while a FakeHost lives, the host
// table points every fixed path below a temporary root and every outside
// program at a folder of fake programs. A fake program is a small shell
// script that records its arguments, prints canned output and exits with a
// chosen code; nothing real is ever started or changed.
//
//   FakeHost host;
//   host.writeFile("/proc/meminfo", "MemTotal: 100 kB\n");
//   host.addProgram("killall", "", 1);
//   ... code under test ...
//   QCOMPARE(host.calls("killall"), QList<QStringList>{{"-9", "vqPlayer"}});

#include "system/hostpaths.h"
#include "system/hostpaths_testing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

class FakeHost
{
public:
    FakeHost()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("root"));
        QDir(m_dir.path()).mkpath(QStringLiteral("bin"));
        HostPathsTesting::setRoot(root());
        HostPathsTesting::setProgramDir(bin());
    }
    ~FakeHost() { HostPathsTesting::reset(); }
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    bool isValid() const { return m_dir.isValid() && HostPaths::redirected(); }
    QString root() const { return m_dir.filePath(QStringLiteral("root")); }
    QString bin() const { return m_dir.filePath(QStringLiteral("bin")); }
    // The place of a fixed host path below the root.
    QString path(const QString &fixedPath) const { return root() + fixedPath; }

    bool writeFile(const QString &fixedPath, const QByteArray &content) const
    {
        const QString target = path(fixedPath);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile file(target);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }
    QByteArray readFile(const QString &fixedPath) const
    {
        QFile file(path(fixedPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A fake program: records its arguments, then runs shellBefore (a line of
    // shell written by the test, may exit early), prints output and exits
    // with exitCode. It may run without PATH, so it names programs in full.
    void addProgram(const QString &name, const QByteArray &output = QByteArray(), int exitCode = 0,
                    const QByteArray &shellBefore = QByteArray()) const
    {
        const QString base = bin() + QLatin1Char('/') + name;
        QFile out(base + QStringLiteral(".out"));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(output);
        out.close();
        QFile script(base);
        script.open(QIODevice::WriteOnly | QIODevice::Truncate);
        const QByteArray quoted = "'" + QFile::encodeName(base) + "'";
        script.write("#!/bin/sh\n"
                     "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >> "
                     + quoted + ".calls\n" + shellBefore + "\n/bin/cat " + quoted + ".out\nexit "
                     + QByteArray::number(exitCode) + "\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
    }

    // The argument lists of every run of a fake program, in order.
    QList<QStringList> calls(const QString &name) const
    {
        QList<QStringList> result;
        QFile file(bin() + QLatin1Char('/') + name + QStringLiteral(".calls"));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        QList<QByteArray> tokens = file.readAll().split('\0');
        if (!tokens.isEmpty() && tokens.last().isEmpty())
            tokens.removeLast();
        for (int i = 0; i < tokens.size();) {
            const int count = tokens.at(i++).toInt();
            QStringList args;
            for (int n = 0; n < count && i < tokens.size(); ++n)
                args << QString::fromUtf8(tokens.at(i++));
            result << args;
        }
        return result;
    }
    void clearCalls(const QString &name) const { QFile::remove(bin() + QLatin1Char('/') + name + QStringLiteral(".calls")); }

    // A snapshot of every file below the root (path -> content), to show that nothing changed.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> files;
        collect(root(), files);
        return files;
    }

private:
    static void collect(const QString &dir, QMap<QString, QByteArray> &files)
    {
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo &entry : entries) {
            if (entry.isSymLink()) {
                files.insert(entry.filePath(), "link:" + QFile::encodeName(entry.symLinkTarget()));
            } else if (entry.isDir()) {
                files.insert(entry.filePath(), "dir");
                collect(entry.filePath(), files);
            } else {
                QFile file(entry.filePath());
                file.open(QIODevice::ReadOnly);
                files.insert(entry.filePath(), file.readAll());
            }
        }
    }

    QTemporaryDir m_dir;
};
