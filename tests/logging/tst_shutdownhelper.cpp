/*
 * Tests a shutdown helper by launching a child program in a named scenario, sending it POSIX
 * signals and checking its logged lines, exit status, exit code and timing. Child wraps QProcess,
 * collects the child's standard output into one growing buffer, and polls that buffer for expected
 * text. Most tests wait for the child's "READY" line before sending anything. A private D-Bus
 * daemon is started once for the whole test case, and the crash tests add a fake service that
 * records the restart request the child makes. The time bounds reflect two windows: about 2 s
 * before a hanging event loop is forced to end, and about 5 s before a hanging exit is killed.
 */
#include "vqtest.h"

#include "dbusfixture.h"
#include "logging/shutdownhelper.h"

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>

namespace {

// A child running one shutdown scenario; its standard output is the log.
class Child
{
public:
    // The child starts at once without waiting for it to come up; waitForLine copes because a
    // starting process is not in the NotRunning state. The environment is copied here, after
    // initTestCase has exported the private bus addresses, so the child talks to that bus.
    explicit Child(const QString &variant)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child's own crash handler must see SIGSEGV and SIGABRT.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   QStringLiteral("handle_segv=0:handle_abort=0:allow_user_segv_handler=1:detect_leaks=0"));
        m_process.setProcessEnvironment(env);
        // Only standard output is collected into m_out; standard error is never read.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(VQ_LOG_CHILD), {QStringLiteral("shutdown"), variant});
    }
    // Kills a child that is still running, so a test that fails early through QVERIFY does not
    // leave the process behind.
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    // Polls every 50 ms over the whole output collected so far, so text seen before this call also
    // counts. When the child has ended or the time is up, it checks once more so that text flushed
    // just before exit is not missed.
    bool waitForLine(const QString &text, int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!output().contains(text)) {
            if (timer.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return output().contains(text);
            m_process.waitForReadyRead(50);
        }
        return true;
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // Reads what is left after the process ends so that later output() and count() calls see
    // everything.
    bool waitForEnd(int timeoutMs = 10000)
    {
        const bool ended = m_process.waitForFinished(timeoutMs);
        m_out += m_process.readAllStandardOutput();
        return ended;
    }
    // Appends only the newly available bytes, then decodes the whole buffer each time; m_out only
    // grows.
    QString output()
    {
        m_out += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_out);
    }
    // Counts over the whole output since the child started, not since the last call.
    int count(const QString &text) { return output().count(text); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_out;
};

} // namespace

class TestShutdownHelper : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test, and qputenv sets both bus addresses in this process, so every Child
    // created later inherits them.
    void initTestCase()
    {
        QVERIFY(m_bus.start());
    }

    // Rows: a mangled symbol in parentheses is demangled and its "+offset" and address dropped.
    // For example "_ZN14ShutdownHelper10sigCatcherEi+0x2a" becomes
    // "ShutdownHelper::sigCatcher(int)". A symbol that does not demangle keeps the text up to the
    // closing parenthesis, and whitespace comes back unchanged.
    void frameName_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mangled") << "./app(_ZN14ShutdownHelper10sigCatcherEi+0x2a) [0x55d1]"
                                 << "ShutdownHelper::sigCatcher(int)";
        QTest::newRow("mangled without offset") << "./app(_Z3foov) [0x1]" << "foo()";
        QTest::newRow("not demangled") << "/lib/libc.so.6(__libc_start_main+0x80) [0x7f]"
                                       << "/lib/libc.so.6(__libc_start_main+0x80)";
        QTest::newRow("no symbol") << "./app() [0x401000]" << "./app()";
        QTest::newRow("blank") << "   " << "   ";
    }
    void frameName()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(ShutdownHelper::frameName(line), expected);
    }

    // The debug line is the signal name repeated with single spaces. repeated(9) plus one more
    // gives ten "SIGTERM" words; the SIGINT row gives eleven "SIGINT" words.
    void quitOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("debug");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "W: shutdownhelper: Terminate signal received."
                                 << QString("SIGTERM ").repeated(9) + "SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << "W: shutdownhelper: Interrupt signal received."
                                << QString("SIGINT ").repeated(10) + "SIGINT";
    }
    void quitOnSignal()
    {
        QFETCH(int, signal);
        QFETCH(QString, warning);
        QFETCH(QString, debug);
        Child child(QStringLiteral("run"));
        QVERIFY(child.waitForLine(QStringLiteral("READY")));
        child.signal(signal);
        // The 2 s count from the moment the child took the signal in, not from
        // the kill() call, so a loaded machine cannot fail the bound on its own.
        QVERIFY2(child.waitForLine(warning, 5000), qPrintable(child.output()));
        // Timing starts only after the warning is seen, so the 2000 ms bound below excludes signal
        // delivery delay.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(child.waitForEnd(5000));
        // Exit code 0 without the watchdog's line already shows the quit beat its 2 s.
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(child.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.process().exitCode(), 0);
        const QString out = child.output();
        QVERIFY2(out.contains(warning + '\n'), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("D: shutdownhelper: ") + debug + '\n'));
        // Exactly one exit line shows the quit sequence ran once.
        QCOMPARE(child.count(QStringLiteral("N: shutdownhelper: Exiting vqTestChild\n")), 1);
        QVERIFY(out.contains(QStringLiteral("D: shutdownhelper: Sending quit to Qt Event Handler")));
        QVERIFY(out.contains(QStringLiteral("EXEC-RETURNED 0")));
        // "timeout!" matches both watchdog messages, the force-quit one and the exit-kill one, so
        // this rules out both.
        QVERIFY(!out.contains(QStringLiteral("timeout!")));
    }

    // A second signal during the quit is logged and starts nothing.
    void secondSignalDuringQuit_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("two SIGINT") << int(SIGINT) << int(SIGINT);
        QTest::newRow("SIGINT then SIGTERM") << int(SIGINT) << int(SIGTERM);
    }
    void secondSignalDuringQuit()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        // Sends the second signal only after "Exiting vqTestChild" appears, so it arrives while
        // the quit is under way.
        Child child(QStringLiteral("slowquit"));
        QVERIFY(child.waitForLine(QStringLiteral("READY")));
        child.signal(first);
        QVERIFY(child.waitForLine(QStringLiteral("Exiting vqTestChild")));
        child.signal(second);
        QVERIFY(child.waitForLine(second == SIGINT && first == SIGINT ? QStringLiteral("Interrupt signal received.\nD:")
                                                                      : QStringLiteral("Terminate signal received.")));
        QVERIFY(child.waitForEnd(5000));
        QCOMPARE(child.process().exitCode(), 0);
        // One "Exiting" line and two "signal received." lines: both signals are logged, but the
        // second starts no second quit.
        QCOMPARE(child.count(QStringLiteral("Exiting vqTestChild")), 1);
        QCOMPARE(child.count(QStringLiteral("signal received.")), 2);
    }

    // The "hangloop" event loop does not return after quit. The watchdog ends the process with
    // exit code 1 about 2 s after the signal, hence the 1900–4000 ms window measured from the
    // kill() call.
    void hangingEventLoopEndsWithExitCode1()
    {
        Child child(QStringLiteral("hangloop"));
        QVERIFY(child.waitForLine(QStringLiteral("READY")));
        QElapsedTimer timer;
        timer.start();
        child.signal(SIGTERM);
        QVERIFY(child.waitForEnd(10000));
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed >= 1900 && elapsed < 4000, qPrintable(QString::number(elapsed)));
        QCOMPARE(child.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.process().exitCode(), 1);
        QVERIFY(child.output().contains(QStringLiteral("Terminating due to force quit timeout!\n")));
        // No "EXEC-RETURNED" line shows the event loop never returned and the watchdog ended the
        // process.
        QVERIFY(!child.output().contains(QStringLiteral("EXEC-RETURNED")));
    }

    // With "hangexit", exec returns 0 but the exit itself hangs. About 5 s after the signal the
    // process is killed (window 4900–8000 ms), which QProcess reports as CrashExit.
    void hangingExitIsKilled()
    {
        Child child(QStringLiteral("hangexit"));
        QVERIFY(child.waitForLine(QStringLiteral("READY")));
        QElapsedTimer timer;
        timer.start();
        child.signal(SIGINT);
        QVERIFY(child.waitForEnd(15000));
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed >= 4900 && elapsed < 8000, qPrintable(QString::number(elapsed)));
        QCOMPARE(child.process().exitStatus(), QProcess::CrashExit);
        QVERIFY(child.output().contains(QStringLiteral("EXEC-RETURNED 0")));
        QVERIFY(child.output().contains(QStringLiteral("Killing process due to exit timeout!\n")));
        // Proves the exit-kill path fired rather than the force-quit path.
        QVERIFY(!child.output().contains(QStringLiteral("Terminating due to force quit timeout!")));
    }

    // Real faults and aborts: report, restart request, then the signal ends the process.
    void crashReport_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("headline");
        QTest::newRow("segmentation fault") << "segv"
                                            << "E: shutdownhelper: Segmentation fault found, please send log files "
                                               "to support!";
        QTest::newRow("abort") << "abort" << "E: shutdownhelper: abort() has been called, please send log files to "
                                             "support!";
    }
    // The fake service must own its name before the child starts, so the child's restartTool call
    // has somewhere to go.
    void crashReport()
    {
        QFETCH(QString, variant);
        QFETCH(QString, headline);
        vqtest::FakeDBusService riduvovu({QStringLiteral("com.varquille.tools.vqRiduvovu")});
        QVERIFY(riduvovu.start());
        Child child(variant);
        // No READY wait: these variants fault on their own and are expected to end within 15 s.
        QVERIFY(child.waitForEnd(15000));
        QCOMPARE(child.process().exitStatus(), QProcess::CrashExit);
        const QString out = child.output();
        QVERIFY2(out.contains(headline + '\n'), qPrintable(out));
        const int frames = child.count(QStringLiteral("E: stack: "));
        // At least one "E: stack: " frame line and no more than 50 per report.
        QVERIFY2(frames >= 1 && frames <= 50, qPrintable(out));
        QVERIFY(child.count(QStringLiteral("Exiting vqTestChild")) == 1);

        // Each recorded call is a JSON object; the restart request carries a single string
        // argument and goes to object path "/".
        QVERIFY(riduvovu.waitForCall(QStringLiteral("restartTool")));
        const QJsonObject call = riduvovu.callsOf(QStringLiteral("restartTool")).first();
        QCOMPARE(call.value("args").toArray(), QJsonArray{"vqTestChild"});
        QCOMPARE(call.value("path").toString(), QStringLiteral("/"));
        QCOMPARE(call.value("interface").toString(), QStringLiteral("com.varquille.tools.vqRiduvovu"));
    }

    // SIGSEGV sent from outside: the report is made, then the graceful quit runs to its end.
    void segvFromOutsideQuitsGracefully()
    {
        vqtest::FakeDBusService riduvovu({QStringLiteral("com.varquille.tools.vqRiduvovu")});
        QVERIFY(riduvovu.start());
        Child child(QStringLiteral("run"));
        QVERIFY(child.waitForLine(QStringLiteral("READY")));
        child.signal(SIGSEGV);
        QVERIFY(child.waitForEnd(10000));
        QCOMPARE(child.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.process().exitCode(), 0);
        QVERIFY(child.output().contains(QStringLiteral("Segmentation fault found")));
        QVERIFY(child.output().contains(QStringLiteral("EXEC-RETURNED 0")));
        // An external SIGSEGV still produces the report and the restart request, but then exits
        // normally with code 0.
        QVERIFY(riduvovu.waitForCall(QStringLiteral("restartTool")));
    }

    // "hangloop" would otherwise wait about 2 s for the watchdog. A SIGSEGV during the quit ends
    // the process with code 1 in under 1800 ms, with no crash report and no watchdog line.
    void crashDuringQuitExitsAtOnce()
    {
        Child child(QStringLiteral("hangloop"));
        QVERIFY(child.waitForLine(QStringLiteral("READY")));
        child.signal(SIGTERM);
        QVERIFY(child.waitForLine(QStringLiteral("Exiting vqTestChild")));
        QElapsedTimer timer;
        timer.start();
        child.signal(SIGSEGV);
        QVERIFY(child.waitForEnd(5000));
        QVERIFY2(timer.elapsed() < 1800, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(child.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.process().exitCode(), 1);
        QVERIFY(!child.output().contains(QStringLiteral("Segmentation fault found")));
        QVERIFY(!child.output().contains(QStringLiteral("timeout!")));
    }

    // The "sigpipe" variant writes to a closed pipe. It must see an EPIPE error and end normally
    // rather than be killed by the signal.
    void sigpipeIsIgnored()
    {
        Child child(QStringLiteral("sigpipe"));
        QVERIFY(child.waitForEnd(5000));
        QCOMPARE(child.process().exitStatus(), QProcess::NormalExit);
        QVERIFY(child.output().contains(QStringLiteral("EPIPE\n")));
    }

    // This test process only launches children and never creates the helper, so Instance() returns
    // null.
    void instanceBeforeInitialize()
    {
        QVERIFY(ShutdownHelper::Instance() == nullptr);
    }

private:
    // Destroyed with the test object; its destructor stops the daemon.
    vqtest::DBusDaemon m_bus;
};

VQ_TEST_MAIN(TestShutdownHelper)
#include "tst_shutdownhelper.moc"
