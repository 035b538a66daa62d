/*
 * Drives the SystemSpecifics host settings (host name, NTP drop-in, time zone and clock) against a
 * FakeHost file tree and fake D-Bus services on a private bus, then checks the bus calls, file
 * contents, inodes, modes, owners and log lines. initTestCase must start the private daemon before
 * anything reaches the system bus. Rename failures are injected through
 * SystemSpecificsTesting::setRenameCall with failingRename, which reports whatever
 * failingRenameError holds. The hook is reset to nullptr straight after the call under test. Clock
 * tests run in an unprivileged child through runHostChild, after openBusToOtherUsers has opened
 * the bus socket's folder to it.
 */
#include "vqtest.h"

#include "dbusfixture.h"
#include "fakehost.h"
#include "hosttestsupport.h"
#include "logcapture.h"
#include "system/systemspecifics.h"
#include "system/systemspecifics_testing.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using hosttest::runHostChild;

namespace {
const QString Hosts = QStringLiteral("/etc/hosts");
const QString DropIn = QStringLiteral("/etc/systemd/timesyncd.conf.d/20-varquille.conf");
const QString Localtime = QStringLiteral("/etc/localtime");

QByteArray block(const QByteArray &name)
{
    return "### Varquille START ###\n127.0.0.1\t" + name + "\n### Varquille END ###\n";
}

// Set before failingRename is installed, because failingRename reads it on every call.
int failingRenameError = 0;
// Always fails with -1 and the chosen errno, standing in for rename so each error path can be
// reached.
int failingRename(const char *, const char *)
{
    errno = failingRenameError;
    return -1;
}

// Uses lstat, so a link's own inode is read, not its target's; a missing path yields 0, so a file
// created later always counts as a new inode.
ino_t inodeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

QJsonArray argsOf(const QJsonObject &call)
{
    return call.value(QStringLiteral("args")).toArray();
}
} // namespace

class TestHostSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Before anything in this process touches the system bus.
        QVERIFY(m_bus.start());
        QCOMPARE(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address().toUtf8());
    }

    // An empty expected value means the table must stay byte for byte and keep its inode.
    void hostName_data()
    {
        QTest::addColumn<QByteArray>("hosts");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray localhost = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n";
        // With no block yet, a blank line and then the block are appended after the existing
        // content.
        QTest::newRow("no block yet") << localhost << localhost + "\n" + block("box-42");
        // An existing block is replaced where it stands; lines before and after keep their order.
        QTest::newRow("older entry replaced, the rest kept in order")
            << "# top\n" + block("old-name") + "10.0.0.1\tserver\n" + localhost
            << "# top\n" + block("box-42") + "10.0.0.1\tserver\n" + localhost;
        // A last line without a line end first gets one, then the blank separator line, then the
        // block.
        QTest::newRow("last line without line end")
            << QByteArray("127.0.0.1\tlocalhost") << QByteArray("127.0.0.1\tlocalhost\n\n") + block("box-42");
        QTest::newRow("already named") << localhost + block("box-42") << QByteArray();
    }
    void hostName()
    {
        QFETCH(QByteArray, hosts);
        QFETCH(QByteArray, expected);
        FakeHost host;
        QVERIFY(host.writeFile(Hosts, hosts));
        const QString hostsPath = host.path(Hosts);
        // Confirms HostPaths resolves /etc/hosts into the fake root, so the code under test and
        // the checks see the same file.
        QVERIFY(HostPaths::path(Hosts) == hostsPath);
        ::chmod(QFile::encodeName(hostsPath).constData(), 0640);
        // As root the owner is set to 1000:1000, so keeping the owner is a real check and not a
        // match with the test's own user.
        if (::getuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(hostsPath).constData(), 1000, 1000), 0);
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(hostsPath).constData(), &before), 0);
        vqtest::FakeDBusService hostnamed({QStringLiteral("org.freedesktop.hostname1")});
        QVERIFY(hostnamed.start());
        LogCapture log("common.system");

        SystemSpecifics::setHostName(QStringLiteral("box-42"), true);

        // The order is checked index by index, and each call must carry the name and false.
        const QStringList methods{"SetHostname", "SetStaticHostname", "SetPrettyHostname"};
        const QList<QJsonObject> calls = hostnamed.calls();
        QCOMPARE(calls.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(calls.at(i).value("member").toString(), methods.at(i));
            QCOMPARE(calls.at(i).value("interface").toString(), QStringLiteral("org.freedesktop.hostname1"));
            QCOMPARE(calls.at(i).value("path").toString(), QStringLiteral("/org/freedesktop/hostname1"));
            QCOMPARE(argsOf(calls.at(i)), (QJsonArray{"box-42", false}));
        }
        const bool rewritten = !expected.isEmpty();
        QCOMPARE(host.readFile(Hosts), rewritten ? expected : hosts);
        // The info line appears only when the table is rewritten.
        QCOMPARE(log.contains(QtInfoMsg, QStringLiteral("Updating hostname information in the hosts table.")), rewritten);
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(hostsPath).constData(), &after), 0);
        // Replaced by a new file, never truncated in place; owner and mode kept.
        QCOMPARE(after.st_ino != before.st_ino, rewritten);
        QCOMPARE(after.st_mode & 07777, mode_t(0640));
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        // Only "hosts" remains in /etc, so no temporary file is left behind.
        QCOMPARE(QDir(host.path(QStringLiteral("/etc"))).entryList(QDir::Files), QStringList{"hosts"});
    }

    // A refused SetStaticHostname must not stop SetHostname or SetPrettyHostname, and with
    // updateHosts false nothing else is logged.
    void hostNameBusFailures()
    {
        FakeHost host;
        QVERIFY(host.writeFile(Hosts, "127.0.0.1\tlocalhost\n"));
        LogCapture log("common.system");
        {
            vqtest::FakeDBusService hostnamed({QStringLiteral("org.freedesktop.hostname1")});
            hostnamed.script(QStringLiteral("SetStaticHostname"),
                             QJsonObject{{"error", QJsonArray{"org.freedesktop.DBus.Error.AccessDenied", "no"}}});
            QVERIFY(hostnamed.start());
            SystemSpecifics::setHostName(QStringLiteral("box-1"), false);
            // All three methods are tried even though the middle one fails.
            QCOMPARE(hostnamed.calls().size(), 3);
        }
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.contains(QtWarningMsg,
                             QStringLiteral("Unable to change hostname using hostname1 DBus interface SetStaticHostname")));
        // Without updateHosts the table is left alone.
        QCOMPARE(host.readFile(Hosts), QByteArray("127.0.0.1\tlocalhost\n"));

        // No hostname1 at all: every method warns, the table is still updated.
        SystemSpecifics::setHostName(QStringLiteral("box-2"), true);
        // The service went away when the scope closed, so each method now fails on its own and
        // warns.
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Unable to change hostname using hostname1 DBus interface SetHostname")));
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Unable to change hostname using hostname1 DBus interface SetPrettyHostname")));
        // The table is still updated: a blank line and the block are appended.
        QCOMPARE(host.readFile(Hosts), "127.0.0.1\tlocalhost\n\n" + block("box-2"));
    }

    // A hosts table that is a link stays one, and one that cannot be renamed
    // over (bind-mounted into a container: EBUSY) is written in place.
    void hostsTableKeepsItsKind_data()
    {
        // The link row keeps rename working; the other rows make rename fail with the given errno.
        QTest::addColumn<bool>("link");
        QTest::addColumn<int>("renameError"); // 0: rename works
        QTest::addColumn<bool>("written");
        QTest::newRow("link into the root") << true << 0 << true;
        QTest::newRow("bind mount (busy)") << false << EBUSY << true;
        QTest::newRow("other file system") << false << EXDEV << true;
        // EACCES, unlike EBUSY and EXDEV, is expected to end in a critical log with the table
        // unchanged.
        QTest::newRow("rename denied") << false << EACCES << false;
    }
    void hostsTableKeepsItsKind()
    {
        QFETCH(bool, link);
        QFETCH(int, renameError);
        QFETCH(bool, written);
        FakeHost host;
        const QByteArray old = "127.0.0.1\tlocalhost\n";
        // A link stays inside the fake root: its target is another file below it.
        const QString file = link ? QStringLiteral("/run/hosts") : Hosts;
        QVERIFY(host.writeFile(file, old));
        QDir().mkpath(host.path(QStringLiteral("/etc")));
        if (link)
            QVERIFY(QFile::link(QStringLiteral("../run/hosts"), host.path(Hosts)));
        QCOMPARE(::chmod(QFile::encodeName(host.path(file)).constData(), 0640), 0);
        // Every row expects this inode afterwards: the link's target and the tables that cannot be
        // renamed over are written in place, and the denied one is not written.
        const ino_t before = inodeOf(host.path(file));
        // Set first, since failingRename reads it once installed.
        failingRenameError = renameError;
        if (renameError)
            SystemSpecificsTesting::setRenameCall(&failingRename);
        LogCapture log("common.system");

        SystemSpecifics::setHostName(QStringLiteral("box-7"), true);
        // Restores the real rename so later tests are unaffected.
        SystemSpecificsTesting::setRenameCall(nullptr);

        // On success the old content is followed by a blank line and the block.
        const QByteArray expected = written ? old + "\n" + block("box-7") : old;
        QCOMPARE(host.readFile(file), expected);
        QCOMPARE(inodeOf(host.path(file)), before);
        QCOMPARE(QFileInfo(host.path(Hosts)).isSymLink(), link);
        if (link)
            QCOMPARE(QFileInfo(host.path(Hosts)).symLinkTarget(), host.path(file));
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(host.path(file)).constData(), &after), 0);
        QCOMPARE(after.st_mode & 07777, mode_t(0640));
        QCOMPARE(log.contains(QtCriticalMsg, QStringLiteral("Could not write to the hosts table.")), !written);
        // No temporary file is left beside either.
        QCOMPARE(QDir(host.path(QStringLiteral("/etc"))).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"hosts"});
        if (link)
            QCOMPARE(QDir(host.path(QStringLiteral("/run"))).entryList(QDir::Files), QStringList{"hosts"});
    }

    // No /etc/hosts exists: reading fails, a critical line is logged, and no table or temporary
    // file is created.
    void hostsTableUnreadable()
    {
        FakeHost host;
        QDir().mkpath(host.path(QStringLiteral("/etc")));
        LogCapture log("common.system");
        SystemSpecifics::setHostName(QStringLiteral("box-1"), true);
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Could not read from the hosts table.")));
        QVERIFY(!QFileInfo::exists(host.path(Hosts)));
        QVERIFY(QDir(host.path(QStringLiteral("/etc"))).isEmpty());
    }

    // ntpCalls lists the SetNTP arguments in order: a changed file with enable set gives false
    // then true, a disabled run gives only false, and an unchanged file with enable set gives one
    // true.
    void timesync_data()
    {
        QTest::addColumn<QByteArray>("existing"); // null: no drop-in folder at all
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QList<bool>>("ntpCalls");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("same server, on") << QByteArray("[Time]\nNTP=ntp.example.org") << true
                                         << QStringLiteral("ntp.example.org") << QList<bool>{true} << false;
        QTest::newRow("same server, off") << QByteArray("[Time]\nNTP=ntp.example.org") << false
                                          << QStringLiteral("ntp.example.org") << QList<bool>{false} << false;
        QTest::newRow("new server, on") << QByteArray("[Time]\nNTP=old.example.org") << true
                                        << QStringLiteral("ntp.example.org") << QList<bool>{false, true} << true;
        QTest::newRow("new server, off") << QByteArray("[Time]\nNTP=old.example.org") << false
                                         << QStringLiteral("ntp.example.org") << QList<bool>{false} << true;
        QTest::newRow("first drop-in") << QByteArray() << true << QStringLiteral("192.168.1.10")
                                       << QList<bool>{false, true} << true;
        // "[Time]\n" differs from the new content, so even a bare section counts as a rewrite.
        QTest::newRow("address literal v6") << QByteArray("[Time]\n") << true << QStringLiteral("fd00::1")
                                            << QList<bool>{false, true} << true;
        // An empty server still rewrites the file, leaving a bare "NTP=" line.
        QTest::newRow("no server named") << QByteArray("[Time]\nNTP=old.example.org") << false << QString()
                                         << QList<bool>{false} << true;
        // Expected content is "[Time]\nNTP=" plus the server text as given, so the double space
        // must be kept.
        QTest::newRow("server list, on") << QByteArray("[Time]\nNTP=old.example.org") << true
                                         << QStringLiteral("0.pool.example.org 192.168.1.10  fd00::1")
                                         << QList<bool>{false, true} << true;
        QTest::newRow("server list, off") << QByteArray("[Time]\nNTP=a.example.org b.example.org") << false
                                          << QStringLiteral("a b") << QList<bool>{false} << true;
        QTest::newRow("same server list, on") << QByteArray("[Time]\nNTP=a.example.org b.example.org") << true
                                              << QStringLiteral("a.example.org b.example.org") << QList<bool>{true}
                                              << false;
    }
    void timesync()
    {
        QFETCH(QByteArray, existing);
        QFETCH(bool, enable);
        QFETCH(QString, server);
        QFETCH(QList<bool>, ntpCalls);
        QFETCH(bool, rewritten);
        FakeHost host;
        // A null QByteArray means no drop-in at all; isNull tells it apart from an empty file.
        if (!existing.isNull())
            QVERIFY(host.writeFile(DropIn, existing));
        // inodeOf returns 0 for the missing file, so creating one counts as a rewrite.
        const ino_t before = inodeOf(host.path(DropIn));
        struct stat existingInfo;
        mode_t beforeMode = 0;
        if (!existing.isNull()) {
            // An unusual mode shows that a rewrite keeps the old mode; a new file is expected at
            // 0644.
            QCOMPARE(::chmod(QFile::encodeName(host.path(DropIn)).constData(), 0604), 0);
            QCOMPARE(::stat(QFile::encodeName(host.path(DropIn)).constData(), &existingInfo), 0);
            beforeMode = existingInfo.st_mode & 07777;
        }
        vqtest::FakeDBusService timedated({QStringLiteral("org.freedesktop.timedate1")});
        QVERIFY(timedated.start());
        LogCapture log("common.system");

        SystemSpecifics::setSystemTimesync(enable, server);

        const QByteArray content = "[Time]\nNTP=" + server.toUtf8();
        QCOMPARE(host.readFile(DropIn), content);
        // A rewrite replaces the file with a new inode; an unchanged server leaves the old inode
        // in place.
        QCOMPARE(inodeOf(host.path(DropIn)) != before, rewritten);
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(host.path(DropIn)).constData(), &after), 0);
        QCOMPARE(after.st_mode & 07777, existing.isNull() ? mode_t(0644) : beforeMode);
        QCOMPARE(log.contains(QtInfoMsg, QStringLiteral("Writing new ntp configuration")), rewritten);
        const QList<QJsonObject> calls = timedated.calls();
        QCOMPARE(calls.size(), ntpCalls.size());
        for (int i = 0; i < calls.size(); ++i) {
            QCOMPARE(calls.at(i).value("member").toString(), QStringLiteral("SetNTP"));
            QCOMPARE(calls.at(i).value("path").toString(), QStringLiteral("/org/freedesktop/timedate1"));
            QCOMPARE(argsOf(calls.at(i)), (QJsonArray{ntpCalls.at(i), false}));
        }
        // Only the drop-in remains in its folder, so no temporary file is left.
        QCOMPARE(QDir(QFileInfo(host.path(DropIn)).absolutePath()).entryList(QDir::Files),
                 QStringList{"20-varquille.conf"});
    }

    void timesyncFailures()
    {
        FakeHost host;
        LogCapture log("common.system");
        vqtest::FakeDBusService timedated({QStringLiteral("org.freedesktop.timedate1")});
        timedated.script(QStringLiteral("SetNTP"),
                         QJsonObject{{"error", QJsonArray{"org.freedesktop.DBus.Error.AccessDenied", "not allowed"}}});
        QVERIFY(timedated.start());
        QVERIFY(host.writeFile(DropIn, "[Time]\nNTP=a.example.org"));
        SystemSpecifics::setSystemTimesync(true, QStringLiteral("a.example.org"));
        // The D-Bus error message is carried into the warning, and the true argument is shown as
        // 1.
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Failed to set NTP use to 1, not allowed")));

        // The drop-in folder cannot be made: nothing is asked of the service.
        FakeHost blocked;
        // A regular file sits where the drop-in folder belongs, so the folder cannot be made.
        QVERIFY(blocked.writeFile(QStringLiteral("/etc/systemd/timesyncd.conf.d"), "a file in the way"));
        // Counted after the first call so that only the second call's traffic is compared.
        const int before = timedated.calls().size();
        SystemSpecifics::setSystemTimesync(true, QStringLiteral("b.example.org"));
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Unable to create config dir for controlling ntp")));
        QCOMPARE(timedated.calls().size(), before);
    }

    void timezone_data()
    {
        // linked means /etc/localtime should end up pointing at the Vienna zone file.
        QTest::addColumn<QJsonObject>("answer"); // empty: no timedate1 on the bus
        QTest::addColumn<bool>("zoneFileExists");
        QTest::addColumn<bool>("linked");
        QTest::newRow("service sets it") << QJsonObject{{"reply", QJsonArray()}} << true << false;
        QTest::newRow("service refuses")
            << QJsonObject{{"error", QJsonArray{"org.freedesktop.DBus.Error.AccessDenied", "no"}}} << true << true;
        QTest::newRow("no service") << QJsonObject() << true << true;
        // Without the zone file, and with the service answering InvalidTimeZone, the link must
        // stay on UTC and no success line is logged.
        QTest::newRow("no such zone file")
            << QJsonObject{{"error", QJsonArray{"org.freedesktop.timedate1.InvalidTimeZone", "bad"}}} << false << false;
    }
    void timezone()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, zoneFileExists);
        QFETCH(bool, linked);
        FakeHost host;
        QVERIFY(host.writeFile(QStringLiteral("/usr/share/zoneinfo/Etc/UTC"), "UTC-DATA"));
        if (zoneFileExists)
            QVERIFY(host.writeFile(QStringLiteral("/usr/share/zoneinfo/Europe/Vienna"), "VIENNA-DATA"));
        QDir().mkpath(host.path(QStringLiteral("/etc")));
        // Starting state: an absolute link to the UTC zone file.
        QVERIFY(QFile::link(host.path(QStringLiteral("/usr/share/zoneinfo/Etc/UTC")), host.path(Localtime)));
        vqtest::FakeDBusService timedated({QStringLiteral("org.freedesktop.timedate1")});
        // With an empty answer the service is never started, so timedate1 is absent from the bus.
        if (!answer.isEmpty()) {
            timedated.script(QStringLiteral("SetTimezone"), answer);
            QVERIFY(timedated.start());
        }
        LogCapture log("common.system");

        // Area and city are joined as "Europe/Vienna", as the recorded bus argument shows.
        SystemSpecifics::setSystemTimezone(QStringLiteral("Europe"), QStringLiteral("Vienna"));

        if (!answer.isEmpty()) {
            const QList<QJsonObject> calls = timedated.callsOf(QStringLiteral("SetTimezone"));
            QCOMPARE(calls.size(), 1);
            QCOMPARE(argsOf(calls.first()), (QJsonArray{"Europe/Vienna", false}));
        }
        // The zone file the old link pointed at is never written through.
        QCOMPARE(host.readFile(QStringLiteral("/usr/share/zoneinfo/Etc/UTC")), QByteArray("UTC-DATA"));
        const QString target = QFileInfo(host.path(Localtime)).symLinkTarget();
        QCOMPARE(target, host.path(linked ? QStringLiteral("/usr/share/zoneinfo/Europe/Vienna")
                                          : QStringLiteral("/usr/share/zoneinfo/Etc/UTC")));
        QCOMPARE(log.contains(QtInfoMsg, QStringLiteral("Time zone Europe/Vienna set.")), linked);
        // Only localtime remains in /etc, so the link was swapped without leaving a temporary
        // entry.
        QCOMPARE(QDir(host.path(QStringLiteral("/etc"))).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"localtime"});
    }

    void setTime_data()
    {
        // result is the integer the child reports from setTime.
        QTest::addColumn<QJsonObject>("answer"); // empty: the bus cannot be reached
        QTest::addColumn<int>("result");
        QTest::newRow("timedate1 sets it") << QJsonObject{{"reply", QJsonArray()}} << 1;
        QTest::newRow("timedate1 refuses, clock may not be set")
            << QJsonObject{{"error", QJsonArray{"org.freedesktop.DBus.Error.AccessDenied", "no"}}} << 0;
        QTest::newRow("no bus, clock may not be set") << QJsonObject() << 0;
    }
    // setTime falls back to setting the real clock: it only ever runs in a
    // child that has become user 65534 without capabilities, where that fails.
    void setTime()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(int, result);
        QTemporaryDir dir;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        vqtest::FakeDBusService timedated({QStringLiteral("org.freedesktop.timedate1")});
        if (answer.isEmpty()) {
            // The socket path lies in an empty temporary folder, so connecting fails.
            environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                               QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
        } else {
            timedated.script(QStringLiteral("SetTime"), answer);
            QVERIFY(timedated.start());
            // The child runs as user 65534 and needs to pass through the socket's folder.
            QVERIFY(openBusToOtherUsers());
        }
        // Milliseconds since the epoch; the SetTime argument is expected in microseconds, as now *
        // 1000, held as a double because JSON numbers are doubles.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const hosttest::ChildRun run =
            runHostChild({QStringLiteral("unprivileged"), QStringLiteral("settime"), QString::number(now)}, environment);
        // Exit code 0 only shows the child ran to the end; the setTime result is checked on its
        // own.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.result, result);
        // The child's error output names the timedate1 failure exactly when the clock was not set.
        QCOMPARE(run.errors.contains("Unable to change time using timedate1 DBus interface"), result == 0);
        if (!answer.isEmpty()) {
            const QList<QJsonObject> calls = timedated.callsOf(QStringLiteral("SetTime"));
            QCOMPARE(calls.size(), 1);
            QCOMPARE(argsOf(calls.first()), (QJsonArray{double(now) * 1000, false, false}));
        }
    }

    void setTimeRefusesInvalidTime()
    {
        vqtest::FakeDBusService timedated({QStringLiteral("org.freedesktop.timedate1")});
        QVERIFY(timedated.start());
        QVERIFY(openBusToOtherUsers());
        const hosttest::ChildRun run =
            runHostChild({QStringLiteral("unprivileged"), QStringLiteral("settime"), QStringLiteral("invalid")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.result, 0);
        QVERIFY2(run.errors.contains("Refusing to set the clock to an invalid time"), run.errors);
        QVERIFY(timedated.calls().isEmpty());
    }

private:
    // Lets a child that has become user 65534 reach the private bus's socket.
    bool openBusToOtherUsers() const
    {
        // For "unix:path=/tmp/vqdbus-x/bus,guid=g", the part after the first '=' up to the next
        // one is "/tmp/vqdbus-x/bus,guid", and the part before the comma is "/tmp/vqdbus-x/bus".
        const QString socket = m_bus.address().section(QLatin1Char('='), 1).section(QLatin1Char(','), 0, 0);
        // Only a folder under the /tmp/vqdbus- prefix is changed; 0711 lets other users pass
        // through to the socket without listing the folder.
        return socket.startsWith(QStringLiteral("/tmp/vqdbus-"))
               && ::chmod(QFile::encodeName(QFileInfo(socket).absolutePath()).constData(), 0711) == 0;
    }

    vqtest::DBusDaemon m_bus;
};

VQ_TEST_MAIN(TestHostSettings)
#include "tst_hostsettings.moc"
