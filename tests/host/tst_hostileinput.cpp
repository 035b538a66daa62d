// Hostile values for every host-layer input that becomes a bus argument, a
// file's content, a path or a program argument: each is refused clearly, and
// nothing is sent, run or changed.

#include "vqtest.h"

#include "dbusfixture.h"
#include "fakehost.h"
#include "logcapture.h"
#include "system/systemspecifics.h"

namespace {
enum class Input { HostName, NtpServer, Zone, Interface, ProgramName, ShortcutValue };

// Three hundred characters, far beyond the 63-character label row and the 16-character interface
// row below.
const QString LongText = QString(300, QLatin1Char('a'));
} // namespace

// Registers Input with Qt's metatype system so that QTest::addColumn<Input> and QFETCH can carry
// it between the data and test functions.
Q_DECLARE_METATYPE(Input)

class TestHostileInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Before anything in this process touches the system bus.
        QVERIFY(m_bus.start());
        // The comparison proves the private daemon exported its address, so every later system-bus
        // connection in this process reaches it and not the machine's real bus.
        QCOMPARE(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address().toUtf8());
        // One fake service owns both names, so a single call log counts traffic for host names,
        // NTP servers and zones alike; refused() compares its size before and after.
        m_services = std::make_unique<vqtest::FakeDBusService>(
            QStringList{"org.freedesktop.hostname1", "org.freedesktop.timedate1"});
        // A refused zone would otherwise go on to the file fallback.
        m_services->script(QStringLiteral("SetTimezone"),
                           QJsonObject{{"error", QJsonArray{"org.freedesktop.DBus.Error.AccessDenied", "no"}}});
        QVERIFY(m_services->start());
    }
    void cleanupTestCase() { m_services.reset(); }

    void refused_data()
    {
        QTest::addColumn<Input>("input");
        QTest::addColumn<QString>("value");
        // Nine values crossed with the five inputs below make 45 rows, less the one NTP blank
        // skip, so 44 generated rows.
        const QList<QPair<const char *, QString>> hostile{
            {"single quote", QStringLiteral("box'1")},
            {"double quote", QStringLiteral("box\"1")},
            {"semicolon", QStringLiteral("box;reboot")},
            {"newline", QStringLiteral("box\nNTP=evil")},
            {"parent piece", QStringLiteral("..")},
            {"path climbing", QStringLiteral("../../etc/x")},
            {"command substitution", QStringLiteral("$(reboot)")},
            {"blank", QStringLiteral("box 1")},
            {"over-long", LongText},
        };
        // ShortcutValue is left out of the cross product; its two rows are added by hand at the
        // end.
        const QList<QPair<const char *, Input>> inputs{{"host name", Input::HostName},
                                                       {"NTP server", Input::NtpServer},
                                                       {"zone", Input::Zone},
                                                       {"interface", Input::Interface},
                                                       {"program name", Input::ProgramName}};
        for (const auto &input : inputs) {
            for (const auto &value : hostile) {
                // A blank separates the servers of an NTP server list.
                if (input.second == Input::NtpServer && value.second == QLatin1String("box 1"))
                    continue;
                // Row names read like "zone: semicolon", built from the two label fragments.
                QTest::addRow("%s: %s", input.first, value.first) << input.second << value.second;
            }
        }
        // Hand-written rows test rules that belong to one input only: label shape for host names,
        // address and list parsing for NTP, path shape for zones, name length for interfaces,
        // option or path look for program names, and line breaks for shortcut names.
        QTest::newRow("host name: empty") << Input::HostName << QString();
        QTest::newRow("host name: label with a leading hyphen") << Input::HostName << QStringLiteral("-box");
        QTest::newRow("host name: label over 63") << Input::HostName << QString(64, QLatin1Char('b'));
        QTest::newRow("NTP server: tab") << Input::NtpServer << QStringLiteral("a\tb");
        QTest::newRow("NTP server: bad address") << Input::NtpServer << QStringLiteral("fd00::zz");
        // One bad entry among good ones is expected to refuse the whole list, not just that entry.
        QTest::newRow("NTP server list: one entry with a semicolon")
            << Input::NtpServer << QStringLiteral("a.example.org box;reboot");
        QTest::newRow("NTP server list: one quoted entry") << Input::NtpServer << QStringLiteral("a.example.org 'b'");
        QTest::newRow("NTP server list: one bad address")
            << Input::NtpServer << QStringLiteral("a.example.org fd00::zz");
        QTest::newRow("NTP server list: line feed between")
            << Input::NtpServer << QStringLiteral("a.example.org\nNTP=b.example.org");
        QTest::newRow("NTP server list: carriage return between")
            << Input::NtpServer << QStringLiteral("a.example.org\rb.example.org");
        QTest::newRow("NTP server list: one over-long entry")
            << Input::NtpServer << QStringLiteral("a.example.org ") + LongText;
        QTest::newRow("zone: leading slash") << Input::Zone << QStringLiteral("/etc/passwd");
        QTest::newRow("zone: parent piece inside") << Input::Zone << QStringLiteral("Europe/../../x");
        QTest::newRow("zone: control character") << Input::Zone << QStringLiteral("Europe/Vi\x01");
        QTest::newRow("interface: slash") << Input::Interface << QStringLiteral("eth0/../lo");
        // Sixteen characters is expected to be refused; acceptedCounterparts shows that a shorter
        // dotted name is read.
        QTest::newRow("interface: 16 characters") << Input::Interface << QStringLiteral("abcdefghijklmnop");
        QTest::newRow("program name: option") << Input::ProgramName << QStringLiteral("-s");
        QTest::newRow("program name: path") << Input::ProgramName << QStringLiteral("/usr/bin/vqPlayer");
        QTest::newRow("program name: empty") << Input::ProgramName << QString();
        QTest::newRow("shortcut name: newline") << Input::ShortcutValue << QStringLiteral("Player\nExec=/bin/evil");
        QTest::newRow("shortcut name: carriage return") << Input::ShortcutValue << QStringLiteral("Player\rX");
    }
    void refused()
    {
        QFETCH(Input, input);
        QFETCH(QString, value);
        FakeHost host;
        QVERIFY(host.isValid());
        // Seeds the files a successful call would rewrite, so any write shows in the snapshot
        // comparison at the end.
        host.writeFile(QStringLiteral("/etc/hosts"), "127.0.0.1\tlocalhost\n");
        host.writeFile(QStringLiteral("/etc/systemd/timesyncd.conf.d/20-varquille.conf"), "[Time]\nNTP=a.example.org");
        host.writeFile(QStringLiteral("/usr/share/zoneinfo/Etc/UTC"), "UTC");
        // Files a climbing interface name would reach.
        host.writeFile(QStringLiteral("/sys/class/statistics/rx_bytes"), "999");
        host.writeFile(QStringLiteral("/sys/class/net/eth0/statistics/rx_bytes"), "999");
        host.writeFile(QStringLiteral("/sys/etc/x/statistics/rx_bytes"), "999");
        // Registers the kill tools as fake programs so that any attempt to run one is recorded and
        // can be checked as empty afterwards.
        for (const char *program : {"killall", "pidof", "kill"})
            host.addProgram(QString::fromLatin1(program));
        // Both baselines are taken after seeding and before the call, so only the call's own
        // effects can differ.
        const QMap<QString, QByteArray> before = host.snapshot();
        const int callsBefore = m_services->calls().size();
        LogCapture log("common.system");

        switch (input) {
        case Input::HostName:
            SystemSpecifics::setHostName(value, true);
            break;
        case Input::NtpServer:
            SystemSpecifics::setSystemTimesync(true, value);
            break;
        case Input::Zone:
            SystemSpecifics::setSystemTimezone(value);
            break;
        case Input::Interface:
            // Zero must come back although climbing paths hold 999: "../../etc/x" joined under
            // /sys/class/net would resolve to /sys/etc/x/statistics/rx_bytes, and ".." to
            // /sys/class/statistics/rx_bytes.
            QCOMPARE(SystemSpecifics::getDownloadTraffic(value), qint64(0));
            break;
        case Input::ProgramName:
            // The value is converted because killProcessByName takes a std::string.
            QVERIFY(!SystemSpecifics::killProcessByName(value.toStdString()));
            break;
        case Input::ShortcutValue: {
            // The target lies inside the fake root; a refusal must leave no file there at all, not
            // even a partial one.
            const QString file = host.path(QStringLiteral("/etc/player.desktop"));
            QVERIFY(!SystemSpecifics::createDesktopShortcut(file, QStringLiteral("/usr/bin/player"), value,
                                                            QStringLiteral("player.png")));
            QVERIFY(!QFileInfo::exists(file));
            break;
        }
        }

        // Exactly one message, a warning; on failure its text, or an empty string, is printed.
        QVERIFY2(log.lines().size() == 1 && log.lines().first().type == QtWarningMsg,
                 qPrintable(log.lines().value(0).text));
        QVERIFY(log.lines().first().text.startsWith(QLatin1String("Refusing")));
        // Nothing sent, nothing run and nothing changed, checked against the baselines in that
        // order.
        QCOMPARE(m_services->calls().size(), callsBefore);
        for (const char *program : {"killall", "pidof", "kill"})
            QVERIFY(host.calls(QString::fromLatin1(program)).isEmpty());
        QCOMPARE(host.snapshot(), before);
    }

    // The same paths take plain values: the refusals above are not blanket ones.
    void acceptedCounterparts()
    {
        FakeHost host;
        // A dotted VLAN-style interface name is accepted and its counter read as 5.
        host.writeFile(QStringLiteral("/sys/class/net/eth0.100/statistics/rx_bytes"), "5");
        QCOMPARE(SystemSpecifics::getDownloadTraffic(QStringLiteral("eth0.100")), qint64(5));
        host.addProgram(QStringLiteral("killall"));
        // Dots, hyphens, underscores and digits pass as a program name.
        QVERIFY(SystemSpecifics::killProcessByName("vq-Player_2.bin"));
        host.writeFile(QStringLiteral("/usr/share/zoneinfo/America/Port-au-Prince"), "x");
        host.writeFile(QStringLiteral("/etc/localtime"), "old");
        // The fallback replaces the old regular file with a symbolic link to the zone file; in
        // this test the fake service is scripted to refuse SetTimezone.
        SystemSpecifics::setSystemTimezone(QStringLiteral("America/Port-au-Prince"));
        QCOMPARE(QFileInfo(host.path(QStringLiteral("/etc/localtime"))).symLinkTarget(),
                 host.path(QStringLiteral("/usr/share/zoneinfo/America/Port-au-Prince")));
    }

private:
    vqtest::DBusDaemon m_bus;
    std::unique_ptr<vqtest::FakeDBusService> m_services;
};

VQ_TEST_MAIN(TestHostileInput)
#include "tst_hostileinput.moc"
