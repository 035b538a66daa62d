/*
 * Tests the host facts that SystemSpecifics reads, from memory, CPU load and model, network
 * traffic and temperatures to the BIOS serial, screen count and per-process figures. Most tests
 * write fake /proc and /sys files below a FakeHost root, or add fake programs whose canned output
 * the code must parse and whose recorded arguments are checked. The constants at the top hold
 * sensors outputs and the expected log messages that several data rows share. factsOfThisHost and
 * figuresOfOwnChild instead read the real host and real child processes, to check the parsing
 * against the kernel's own files.
 */
#include "vqtest.h"

#include "fakehost.h"
#include "logcapture.h"
#include "system/systemspecifics.h"

#include <QSysInfo>

#include <unistd.h>

namespace {
// A coretemp section: the expected result 43 and 44 shows that "Package id" is not taken as a
// core, and that "Core 2", after the blank line, falls outside the section.
const QByteArray SensorsCoretemp = "coretemp-isa-0000\n"
                                   "Adapter: ISA adapter\n"
                                   "Package id 0:  +45.0 C  (high = +80.0 C, crit = +100.0 C)\n"
                                   "Core 0:        +43.0 C  (high = +80.0 C, crit = +100.0 C)\n"
                                   "Core 1:        +44.0 C  (high = +80.0 C, crit = +100.0 C)\n"
                                   "\n"
                                   "Core 2:        +45.0 C  (high = +80.0 C, crit = +100.0 C)\n";
// A k10temp section, expected to give the single value 40.1.
const QByteArray SensorsK10temp = "k10temp-pci-00c3\n"
                                  "Adapter: PCI adapter\n"
                                  "Tdie:         +40.1 C  (high = +70.0 C)\n"
                                  "Tctl:         +40.1 C\n";
// Chips that are neither coretemp nor k10temp: they give no core temperatures, but each of their
// temp lines is expected among the system temperatures.
const QByteArray SensorsOther = "acpitz-acpi-0\n"
                                "Adapter: ACPI interface\n"
                                "temp1:        +27.8 C  (crit = +105.0 C)\n"
                                "temp2:        +29.8 C  (crit = +105.0 C)\n"
                                "\n"
                                "nouveau-pci-0100\n"
                                "temp1:        +51.0 C  (high = +95.0 C)\n";
// These messages are compared word for word against the captured log.
const char MissingModules[] = "No supported core temperatures modules found. Please add the proper core "
                              "temperature module (e.g. 'coretemp') to /etc/modules.";
const char NoCoretemp[] = "coretemp module appears not to be loaded. Please add 'coretemp' to /etc/modules if "
                          "it is supported on this hardware.";
const char SensorsMissing[] =
    "sensors is missing. Please install using apt-get install lm-sensors and run sensors-detect";

// Builds one smartctl attribute row whose tenth blank-separated column is raw, the raw value; the
// "short line" row leaves these columns out on purpose.
QByteArray smartLine(const QByteArray &id, const QByteArray &raw)
{
    return id + " Temperature_Celsius     0x0022   036   048   000    Old_age   Always       -       " + raw + "\n";
}

// A stat line of a process named name with the given fields after the name
// (field 3 onwards), in the kernel's order.
QByteArray statLine(const QByteArray &name, const QList<QByteArray> &rest)
{
    // Pid 4242 and the name in parentheses, then the remaining fields joined by single blanks;
    // statLine("a", {"S", "0"}) gives "4242 (a) S 0\n".
    QByteArray line = "4242 (" + name + ")";
    for (const QByteArray &field : rest)
        line += ' ' + field;
    return line + '\n';
}

// Fields 3 up to count: field 3 is the state "S", field 20 the thread count, field 22 the start
// time in clock ticks since boot, all others "0". A count of 19 stops before fields 20 and 22.
QList<QByteArray> statFields(int count, int threads, quint64 startTicks)
{
    QList<QByteArray> fields;
    for (int field = 3; field <= count; ++field) {
        if (field == 3)
            fields << "S";
        else if (field == 20)
            fields << QByteArray::number(threads);
        else if (field == 22)
            fields << QByteArray::number(startTicks);
        else
            fields << "0";
    }
    return fields;
}
} // namespace

class TestHostFacts : public QObject
{
    Q_OBJECT
private slots:
    void memory_data()
    {
        QTest::addColumn<QByteArray>("meminfo");
        // Free is expected to be MemAvailable rather than MemFree: the sample gives 9000000, not
        // 1000000.
        QTest::addColumn<QList<quint64>>("expected"); // total, free, swap total, swap free
        const QByteArray sample = "MemTotal:       16318480 kB\n"
                                  "MemFree:         1000000 kB\n"
                                  "MemAvailable:    9000000 kB\n"
                                  "SwapCached:            0 kB\n"
                                  "SwapTotal:       2097148 kB\n"
                                  "SwapFree:        2000000 kB\n";
        QTest::newRow("sample") << sample << QList<quint64>{16318480, 9000000, 2097148, 2000000};
        QTest::newRow("no swap lines") << QByteArray("MemTotal: 100 kB\nMemAvailable: 50 kB\n")
                                       << QList<quint64>{100, 50, 0, 0};
        // Only a line whose first word is exactly "MemTotal:" counts, so the last line, with 4, is
        // the one used.
        QTest::newRow("only the first word of a line counts")
            << QByteArray("XMemTotal: 1 kB\nHugeMemTotal: 2 kB\nfoo MemTotal: 3 kB\nMemTotal: 4 kB\n")
            << QList<quint64>{4, 0, 0, 0};
        // A total larger than 32 bits must be kept whole.
        QTest::newRow("beyond 32 bits") << QByteArray("MemTotal: 68719476736 kB\n")
                                        << QList<quint64>{68719476736ULL, 0, 0, 0};
        // The first MemTotal line is not a number, and the expected 0 shows the later line with 5
        // is not used instead.
        QTest::newRow("not a number") << QByteArray("MemTotal: lots kB\nMemTotal: 5 kB\n")
                                      << QList<quint64>{0, 0, 0, 0};
        // A null array means the file is never written, so all four figures for a missing
        // /proc/meminfo are expected to be 0.
        QTest::newRow("no file") << QByteArray() << QList<quint64>{0, 0, 0, 0};
    }
    void memory()
    {
        QFETCH(QByteArray, meminfo);
        QFETCH(QList<quint64>, expected);
        FakeHost host;
        if (!meminfo.isNull())
            QVERIFY(host.writeFile(QStringLiteral("/proc/meminfo"), meminfo));
        QCOMPARE(SystemSpecifics::getTotalRamKb(), expected.at(0));
        QCOMPARE(SystemSpecifics::getFreeRamKb(), expected.at(1));
        QCOMPARE(SystemSpecifics::getTotalSwapKb(), expected.at(2));
        QCOMPARE(SystemSpecifics::getFreeSwapKb(), expected.at(3));
    }

    // One sequence: the load remembers the previous reading for the whole process.
    void cpuUsage()
    {
        FakeHost host;
        auto reading = [&host](const QByteArray &line) {
            // The per-core and intr lines after the aggregate "cpu" line must not affect the
            // result.
            host.writeFile(QStringLiteral("/proc/stat"), line + "\ncpu0 1 2 3 4\nintr 5\n");
            return SystemSpecifics::getCpuUsage();
        };
        // The first reading is the average since boot.
        QCOMPARE(reading("cpu  100 0 100 800 0 0 0 0 0 0"), 20.0);
        // No tick since: 0, and the remembered reading stays.
        QCOMPARE(reading("cpu  100 0 100 800 0 0 0 0 0 0"), 0.0);
        // Against the remembered reading, total rises by 1200 - 1000 = 200 and idle by 900 - 800 =
        // 100, so (1 - 100/200) * 100 = 50.
        QCOMPARE(reading("cpu  150 0 150 900 0 0 0 0 0 0"), 50.0);
        // Counts beyond 32 bits are read in full.
        QCOMPARE(reading("cpu  3000000000 0 3000000000 12000000000 0 0 0 0 0 0"),
                 (1.0 - double(12000000000ULL - 900) / double(18000000000ULL - 1200)) * 100.0);
        // Total rises by 100 + 100 + 200 = 400 and idle by 200, so 50 again, computed on counters
        // beyond 32 bits.
        QCOMPARE(reading("cpu  3000000100 0 3000000100 12000000200 0 0 0 0 0 0"), 50.0);
        // A piece that is not a number counts 0.
        QCOMPARE(reading("cpu  3000000100 x 3000000300 12000000200"), 100.0);
        // A line with too few counters, all below the remembered ones, is expected to give 0.
        QCOMPARE(reading("cpu  1 2 3"), 0.0);
        QFile::remove(host.path(QStringLiteral("/proc/stat")));
        // Without /proc/stat the usage is expected to be 0.
        QCOMPARE(SystemSpecifics::getCpuUsage(), 0.0);
    }

    void cpuModel_data()
    {
        QTest::addColumn<QByteArray>("cpuinfo");
        QTest::addColumn<QString>("expected");
        // The first "model name" line wins, and its value is the text after the colon without the
        // blanks around it.
        QTest::newRow("model name") << QByteArray("processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                                  "model name\t: Intel(R) Core(TM) i5-8500T CPU @ 2.10GHz\n"
                                                  "model name\t: second\n")
                                    << QStringLiteral("Intel(R) Core(TM) i5-8500T CPU @ 2.10GHz");
        QTest::newRow("line without colon is passed over")
            << QByteArray("model name only\nmodel name : ARMv8\n") << QStringLiteral("ARMv8");
        QTest::newRow("no model name") << QByteArray("processor : 0\nHardware : BCM2835\n") << QString();
    }
    void cpuModel()
    {
        QFETCH(QByteArray, cpuinfo);
        QFETCH(QString, expected);
        FakeHost host;
        // Besides its canned output, the fake cat writes its environment to cat.env, so the test
        // can check that the model is read under LANG=C and without the test runner's HOME.
        host.addProgram(QStringLiteral("cat"), cpuinfo, 0,
                        "/usr/bin/env > '" + QFile::encodeName(host.bin()) + "/cat.env'");
        QCOMPARE(SystemSpecifics::getCpuModel(), expected);
        // cat must get exactly one argument, the redirected /proc/cpuinfo below the root.
        QCOMPARE(host.calls(QStringLiteral("cat")), (QList<QStringList>{{host.path(QStringLiteral("/proc/cpuinfo"))}}));
        QFile env(host.bin() + QStringLiteral("/cat.env"));
        QVERIFY(env.open(QIODevice::ReadOnly));
        const QList<QByteArray> variables = env.readAll().split('\n');
        QVERIFY(variables.contains("LANG=C"));
        QVERIFY(!variables.contains("HOME=" + qgetenv("HOME")));
    }

    void traffic_data()
    {
        // Download traffic comes from rx_bytes; blanks around the number are dropped, and a text
        // that is not a number or a missing file gives 0.
        QTest::addColumn<QByteArray>("rx");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("counter") << QByteArray("123456789012\n") << qint64(123456789012);
        QTest::newRow("blanks around") << QByteArray("  42 \n") << qint64(42);
        QTest::newRow("not a number") << QByteArray("n/a\n") << qint64(0);
        QTest::newRow("no file") << QByteArray() << qint64(0);
    }
    void traffic()
    {
        QFETCH(QByteArray, rx);
        QFETCH(qint64, expected);
        FakeHost host;
        if (!rx.isNull())
            QVERIFY(host.writeFile(QStringLiteral("/sys/class/net/eth0/statistics/rx_bytes"), rx));
        QVERIFY(host.writeFile(QStringLiteral("/sys/class/net/eth0/statistics/tx_bytes"), "77\n"));
        QCOMPARE(SystemSpecifics::getDownloadTraffic(QStringLiteral("eth0")), expected);
        QCOMPARE(SystemSpecifics::getUploadTraffic(QStringLiteral("eth0")), qint64(77));
        // eth1 has no statistics files below the root, so its traffic is 0.
        QCOMPARE(SystemSpecifics::getUploadTraffic(QStringLiteral("eth1")), qint64(0));
    }

    void coreTemperatures_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QList<float>>("expected");
        QTest::addColumn<bool>("missingModules");
        QTest::newRow("coretemp cores of the section only") << SensorsCoretemp << QList<float>{43.0f, 44.0f} << false;
        QTest::newRow("k10temp die") << SensorsK10temp << QList<float>{40.1f} << false;
        QTest::newRow("both") << SensorsCoretemp + "\n" + SensorsK10temp << QList<float>{43.0f, 44.0f, 40.1f} << false;
        QTest::newRow("no supported module") << SensorsOther << QList<float>() << true;
    }
    void coreTemperatures()
    {
        QFETCH(QByteArray, output);
        QFETCH(QList<float>, expected);
        QFETCH(bool, missingModules);
        FakeHost host;
        host.addProgram(QStringLiteral("sensors"), output);
        LogCapture log("common.system");
        QCOMPARE(SystemSpecifics::getCoreTemperatures(), expected);
        // The debug message about missing modules is expected only when neither coretemp nor
        // k10temp is found.
        QCOMPARE(log.contains(QtDebugMsg, QString::fromLatin1(MissingModules)), missingModules);
        // sensors must run exactly once, with no arguments.
        QCOMPARE(host.calls(QStringLiteral("sensors")), QList<QStringList>{QStringList()});
    }

    void sysTemperatures_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QList<float>>("expected");
        QTest::addColumn<bool>("noCoretemp");
        // With no coretemp section, each temp line counts and the note about coretemp is logged;
        // with coretemp present its lines are left out and no note is logged.
        QTest::newRow("every chip") << SensorsOther << QList<float>{27.8f, 29.8f, 51.0f} << true;
        QTest::newRow("with coretemp")
            << SensorsCoretemp + "\n" + SensorsOther << QList<float>{27.8f, 29.8f, 51.0f} << false;
    }
    void sysTemperatures()
    {
        QFETCH(QByteArray, output);
        QFETCH(QList<float>, expected);
        QFETCH(bool, noCoretemp);
        FakeHost host;
        host.addProgram(QStringLiteral("sensors"), output);
        LogCapture log("common.system");
        QCOMPARE(SystemSpecifics::getSysTemperatures(), expected);
        QCOMPARE(log.contains(QtDebugMsg, QString::fromLatin1(NoCoretemp)), noCoretemp);
    }

    // No fake sensors is added, so both calls find no program: each is expected to log once, two
    // lines in all, one of them the missing-program text.
    void sensorsMissing()
    {
        FakeHost host;
        LogCapture log("common.system");
        QVERIFY(SystemSpecifics::getCoreTemperatures().isEmpty());
        QVERIFY(SystemSpecifics::getSysTemperatures().isEmpty());
        QCOMPARE(log.lines().size(), 2);
        QVERIFY(log.contains(QtDebugMsg, QString::fromLatin1(SensorsMissing)));
    }

    void smartTemperature_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("health");
        QTest::addColumn<bool>("parseError");
        const QByteArray health = "SMART overall-health self-assessment test result: PASSED\n";
        // The temperature is the first word of the raw value; the overall-health line sets the
        // verdict, which otherwise keeps the caller's "unchanged".
        QTest::newRow("attribute 194") << health + smartLine("194", "36 (Min/Max 18/52)") << 36 << "PASSED" << false;
        QTest::newRow("raw value not a number")
            << health + smartLine("194", "n/a (Min/Max 18/52)") << -1 << "PASSED" << true;
        QTest::newRow("other attribute id") << smartLine("190", "40") << 0 << "unchanged" << false;
        // With two attribute 194 rows, the later one, 31, is the result.
        QTest::newRow("later line wins")
            << smartLine("194", "30") + smartLine("194", "31") + health << 31 << "PASSED" << false;
        QTest::newRow("short line") << QByteArray("194 Temperature_Celsius 36\n") << 0 << "unchanged" << false;
    }
    void smartTemperature()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, expected);
        QFETCH(QString, health);
        QFETCH(bool, parseError);
        FakeHost host;
        host.addProgram(QStringLiteral("smartctl"), output);
        LogCapture log("common.system");
        QString verdict = QStringLiteral("unchanged");
        QCOMPARE(SystemSpecifics::getSmartTemperature(verdict), expected);
        QCOMPARE(verdict, health);
        QCOMPARE(log.containsText(QStringLiteral("Error parsing smartctl temperature ")), parseError);
        // smartctl runs with "-a" and the redirected /dev/sda.
        QCOMPARE(host.calls(QStringLiteral("smartctl")),
                 (QList<QStringList>{{"-a", host.path(QStringLiteral("/dev/sda"))}}));
    }

    void smartctlMissing()
    {
        FakeHost host;
        LogCapture log("common.system");
        QString verdict = QStringLiteral("unchanged");
        QCOMPARE(SystemSpecifics::getSmartTemperature(verdict), 0);
        QCOMPARE(verdict, QStringLiteral("unchanged"));
        QVERIFY(log.contains(QtDebugMsg,
                             QStringLiteral("smartctl is missing. Please install using apt-get install smartmontools")));
    }

    // Three stages on one fake host: a serial whose blanks are trimmed, then a failing run, then
    // no program at all.
    void biosSerial()
    {
        FakeHost host;
        host.addProgram(QStringLiteral("dmidecode"), "  SN-4711\n");
        QCOMPARE(SystemSpecifics::getBiosSerial(), QStringLiteral("SN-4711"));
        QCOMPARE(host.calls(QStringLiteral("dmidecode")), (QList<QStringList>{{"-s", "system-serial-number"}}));

        // Rewriting the fake replaces its script and output; it now exits with 1 and writes to
        // stderr, whose text is expected in the log, quoted.
        host.addProgram(QStringLiteral("dmidecode"), "\n", 1, "printf 'No SMBIOS nor DMI entry point found' >&2");
        LogCapture log("common.system");
        QCOMPARE(SystemSpecifics::getBiosSerial(), QString());
        QVERIFY(log.contains(QtInfoMsg,
                             QStringLiteral("Could not parse system serial: \"No SMBIOS nor DMI entry point found\"")));

        // Without the program the process cannot start, and a different info line is expected.
        QFile::remove(host.bin() + QStringLiteral("/dmidecode"));
        QCOMPARE(SystemSpecifics::getBiosSerial(), QString());
        QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Could not start process to query serial")));
    }

    void screenCount_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("expected");
        QTest::newRow("two connected") << QByteArray("2\n") << 0 << 2;
        // A non-zero exit gives 0 even though the output is a valid count.
        QTest::newRow("failed") << QByteArray("2\n") << 1 << 0;
        QTest::newRow("not a number") << QByteArray("Can't open display\n") << 0 << 0;
    }
    void screenCount()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(int, expected);
        FakeHost host;
        host.addProgram(QStringLiteral("bash"), output, exitCode);
        QCOMPARE(SystemSpecifics::getScreenCount(), expected);
        QCOMPARE(host.calls(QStringLiteral("bash")),
                 (QList<QStringList>{{"-c", "xrandr -q --current | grep ' connected' | wc -l"}}));
    }

    void screenCountForcedToOne()
    {
        FakeHost host;
        host.addProgram(QStringLiteral("bash"), "3\n");
        // Setting the variable, even to an empty value, forces a count of 1 without running bash;
        // it is unset before the comparison, because a failed QCOMPARE returns at once and would
        // otherwise leave it set for later tests.
        qputenv("VQ_NO_MULTI_MONITOR", "");
        const int count = SystemSpecifics::getScreenCount();
        qunsetenv("VQ_NO_MULTI_MONITOR");
        QCOMPARE(count, 1);
        QVERIFY(host.calls(QStringLiteral("bash")).isEmpty());
    }

    void factsOfThisHost()
    {
        // Real-host checks: RAM above 0, free no larger than total, the version string built from
        // the kernel version, and uptime within 3 seconds of the first field of /proc/uptime.
        QVERIFY(SystemSpecifics::getTotalRamKb() > 0);
        QVERIFY(SystemSpecifics::getFreeRamKb() <= SystemSpecifics::getTotalRamKb());
        const QString version = SystemSpecifics::getOSVersion();
        QCOMPARE(version, QStringLiteral("Linux version ") + QSysInfo::kernelVersion());
        QFile uptime(QStringLiteral("/proc/uptime"));
        QVERIFY(uptime.open(QIODevice::ReadOnly));
        const double seconds = uptime.readAll().split(' ').value(0).toDouble();
        QVERIFY(qAbs(double(SystemSpecifics::getUptime()) - seconds) < 3.0);
    }

    void processFiguresFromFiles()
    {
        FakeHost host;
        const long ticks = ::sysconf(_SC_CLK_TCK);
        host.writeFile(QStringLiteral("/proc/4242/status"),
                       "Name:\tvqPlayer\nVmPeak:\t  9000 kB\nVmRSS:\t    2048 kB\nThreads:\t4\n");
        host.writeFile(QStringLiteral("/proc/4242/io"),
                       "rchar: 1\nwchar: 2\nread_bytes: 5000000000\nwrite_bytes: 4096\n");
        host.writeFile(QStringLiteral("/proc/4242/net/dev"),
                       "Inter-|   Receive                                                |  Transmit\n"
                       " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
                       "    lo:    1000      10    0    0    0     0          0         0     1000      10    0    0    0     0       0          0\n"
                       "  eth0: 5000000000   50    0    0    0     0          0         0      300       3    0    0    0     0       0          0\n");
        // A name with blanks and parentheses must not move the later fields.
        host.writeFile(QStringLiteral("/proc/4242/stat"), statLine("my (odd) prog", statFields(52, 4, 10 * ticks)));
        // Pid 4243 has a stat line that ends at field 19 and a status file that gives only its
        // name and "Threads: 1".
        host.writeFile(QStringLiteral("/proc/4243/stat"), statLine("short", statFields(19, 4, 0)));
        host.writeFile(QStringLiteral("/proc/4243/status"), "Name:\tkthreadd\nThreads:\t1\n");

        // Memory usage is VmRSS in bytes: 2048 kB * 1024 = 2097152; virtual memory is expected to
        // be 0 even though VmPeak is present.
        QCOMPARE(SystemSpecifics::getProcessMemoryUsage(4242), quint64(2097152));
        QCOMPARE(SystemSpecifics::getProcessVirtualMemoryUsage(4242), quint64(0));
        QCOMPARE(SystemSpecifics::getProcessReadRate(4242), quint64(5000000000ULL));
        QCOMPARE(SystemSpecifics::getProcessWriteRate(4242), quint64(4096));
        // Receive sums the receive bytes of every interface, 1000 + 5000000000 = 5000001000; send
        // sums 1000 + 300 = 1300.
        QCOMPARE(SystemSpecifics::getProcessNetworkReceiveRate(4242), quint64(5000001000ULL));
        QCOMPARE(SystemSpecifics::getProcessNetworkSendRate(4242), quint64(1300));
        QCOMPARE(SystemSpecifics::getProcessThreadCount(4242), 4);
        // Pid 4243 is expected to give 0 threads although its status says 1, so the count is
        // expected from stat field 20, which its short line lacks.
        QCOMPARE(SystemSpecifics::getProcessThreadCount(4243), 0);
        QVERIFY(!SystemSpecifics::getProcessCreationTime(4243).isValid());
        QCOMPARE(SystemSpecifics::getProcessMemoryUsage(4243), quint64(0));

        const QDateTime started = SystemSpecifics::getProcessCreationTime(4242);
        // Start ticks of 10 * _SC_CLK_TCK mean 10 seconds after boot, so the expected start is now
        // minus uptime plus 10 seconds, in UTC, within 2 seconds.
        const QDateTime expected =
            QDateTime::currentDateTimeUtc().addSecs(-SystemSpecifics::getUptime()).addSecs(10);
        QCOMPARE(started.timeSpec(), Qt::UTC);
        QVERIFY2(qAbs(started.secsTo(expected)) <= 2, qPrintable(started.toString(Qt::ISODate)));
    }

    void processDescriptorsFromFiles()
    {
        FakeHost host;
        const QString fd = host.path(QStringLiteral("/proc/4242/fd"));
        QVERIFY(QDir().mkpath(fd));
        QVERIFY(host.writeFile(QStringLiteral("/data/file.txt"), "x"));
        // A socket, a pipe, /dev/null and a folder are expected to count as no handle at all.
        QVERIFY(QFile::link(QStringLiteral("socket:[12345]"), fd + QStringLiteral("/0")));
        QVERIFY(QFile::link(QStringLiteral("pipe:[678]"), fd + QStringLiteral("/1")));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), fd + QStringLiteral("/2")));
        QVERIFY(QFile::link(host.root(), fd + QStringLiteral("/3")));
        QCOMPARE(SystemSpecifics::getProcessHandleCount(4242), 0);
        // A link to a regular file below the root raises the count to 1.
        QVERIFY(QFile::link(host.path(QStringLiteral("/data/file.txt")), fd + QStringLiteral("/4")));
        QCOMPARE(SystemSpecifics::getProcessHandleCount(4242), 1);
    }

    void missingProcess()
    {
        FakeHost host;
        // An empty /proc: pid 4242 does not exist, and 0 and -1 are not valid pids, so each figure
        // must come out as 0 and the creation time as invalid.
        QDir().mkpath(host.path(QStringLiteral("/proc")));
        for (const qint64 pid : {qint64(4242), qint64(0), qint64(-1)}) {
            QCOMPARE(SystemSpecifics::getProcessMemoryUsage(pid), quint64(0));
            QCOMPARE(SystemSpecifics::getProcessVirtualMemoryUsage(pid), quint64(0));
            QCOMPARE(SystemSpecifics::getProcessReadRate(pid), quint64(0));
            QCOMPARE(SystemSpecifics::getProcessWriteRate(pid), quint64(0));
            QCOMPARE(SystemSpecifics::getProcessNetworkSendRate(pid), quint64(0));
            QCOMPARE(SystemSpecifics::getProcessNetworkReceiveRate(pid), quint64(0));
            QCOMPARE(SystemSpecifics::getProcessHandleCount(pid), 0);
            QCOMPARE(SystemSpecifics::getProcessThreadCount(pid), 0);
            QVERIFY(!SystemSpecifics::getProcessCreationTime(pid).isValid());
        }
    }

    // The real /proc entries of a child of this test.
    void figuresOfOwnChild()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("open.txt"));
        QFile(file).open(QIODevice::WriteOnly);
        // plain and holding both end up running sleep 30, but holding also keeps descriptor 47
        // open on the file, so their handle counts must differ by exactly one.
        QProcess plain;
        QProcess holding;
        plain.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        // A descriptor number that nothing inherited from the test runner can hold.
        holding.start(QStringLiteral("/bin/bash"),
                      {QStringLiteral("-c"), QStringLiteral("exec 47<\"$0\"; exec sleep 30"), file});
        QVERIFY(plain.waitForStarted());
        QVERIFY(holding.waitForStarted());
        // Taken right after both have started, for comparison with the creation time read from the
        // kernel.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QTRY_VERIFY(QFileInfo(QStringLiteral("/proc/%1/fd/47").arg(holding.processId())).exists());
        // Counted only once the shell has become sleep: before that it may hold files of its own.
        const QString plainProgram = QFileInfo(QStringLiteral("/proc/%1/exe").arg(plain.processId())).symLinkTarget();
        QTRY_COMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(holding.processId())).symLinkTarget(), plainProgram);

        const qint64 pid = plain.processId();
        QVERIFY(SystemSpecifics::getProcessMemoryUsage(pid) > 0);
        // sleep runs a single thread.
        QCOMPARE(SystemSpecifics::getProcessThreadCount(pid), 1);
        const QDateTime started = SystemSpecifics::getProcessCreationTime(pid);
        QVERIFY2(qAbs(started.secsTo(now)) <= 3, qPrintable(started.toString(Qt::ISODate)));
        QCOMPARE(SystemSpecifics::getProcessHandleCount(holding.processId()),
                 SystemSpecifics::getProcessHandleCount(pid) + 1);
        // Both children are killed and waited for, so no sleep outlives the test.
        plain.kill();
        holding.kill();
        plain.waitForFinished();
        holding.waitForFinished();
    }
};

VQ_TEST_MAIN(TestHostFacts)
#include "tst_hostfacts.moc"
