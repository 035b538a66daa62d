/*
 * Tests the logging facade in two ways. The pure level mappings (text to level, and Qt message
 * type to level) are checked in-process from data tables. Real output is checked by starting a
 * helper executable through runChild and comparing the lines it prints on standard output. The
 * child prints a MAXLEVEL-BEFORE marker first and a MAXLEVEL-AFTER marker somewhere among its log
 * lines. levelsAndRules strips both markers and the optional four-line banner, then compares the
 * remaining lines in order. The fatal and disabled cases reuse the same runner with other
 * arguments or another environment.
 */
#include "vqtest.h"

#include "logging/logger.h"

#include <QProcess>

namespace {

// Result of one child run: its non-blank stdout lines plus how the process ended, so a test can
// tell a clean exit from a crash.
struct ChildResult
{
    QStringList lines;
    QProcess::ExitStatus status;
    int exitCode;
};

// Starts the helper at the build-time path VQ_LOG_CHILD and waits up to 20 seconds. It then splits
// stdout on newlines and drops blank entries, so output "a\nb\n" becomes {"a", "b"} rather than
// ending in an empty line. Stderr runs on its own channel and is never read, so only stdout takes
// part in the comparisons.
ChildResult runChild(const QStringList &arguments, const QProcessEnvironment &env =
                                                       QProcessEnvironment::systemEnvironment())
{
    QProcess child;
    QProcessEnvironment environment = env;
    // handle_abort=0 keeps the address sanitizer from taking over the abort the fatal test relies
    // on, so that run still ends as a crash. detect_leaks=0 keeps leak reports at exit from
    // changing the exit code the tests compare against 0.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_abort=0:detect_leaks=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(VQ_LOG_CHILD), arguments);
    child.waitForFinished(20000);
    QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return {lines, child.exitStatus(), child.exitCode()};
}

} // namespace

class TestLoggerFacade : public QObject
{
    Q_OBJECT
private slots:
    void parseLoglevel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("level");
        QTest::newRow("DEBUG") << "DEBUG" << int(Logger::DEBUG);
        QTest::newRow("info") << "info" << int(Logger::INFO);
        QTest::newRow("Notice") << "Notice" << int(Logger::NOTICE);
        QTest::newRow("warning") << "warning" << int(Logger::WARNING);
        QTest::newRow("ERROR") << "ERROR" << int(Logger::ERROR);
        // Full level names match in any letter case, but the abbreviation "ERR", empty text and a
        // leading blank all fall back to DEBUG. Unrecognised text therefore yields the most
        // verbose level instead of an error.
        QTest::newRow("ERR") << "ERR" << int(Logger::DEBUG);
        QTest::newRow("empty") << "" << int(Logger::DEBUG);
        QTest::newRow("padded") << " ERROR" << int(Logger::DEBUG);
    }
    void parseLoglevel()
    {
        QFETCH(QString, text);
        QFETCH(int, level);
        QCOMPARE(int(Logger::parseLoglevel(text)), level);
    }

    void messageTypeLevels_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("level");
        QTest::newRow("debug") << int(QtDebugMsg) << int(Logger::DEBUG);
        // QtInfoMsg is ranked as NOTICE, not INFO, and fatal messages share ERROR with critical
        // ones.
        QTest::newRow("info") << int(QtInfoMsg) << int(Logger::NOTICE);
        QTest::newRow("warning") << int(QtWarningMsg) << int(Logger::WARNING);
        QTest::newRow("critical") << int(QtCriticalMsg) << int(Logger::ERROR);
        QTest::newRow("fatal") << int(QtFatalMsg) << int(Logger::ERROR);
    }
    void messageTypeLevels()
    {
        QFETCH(int, type);
        QFETCH(int, level);
        QCOMPARE(int(Logger::levelOfMessageType(QtMsgType(type))), level);
    }

    // Each row runs a child that queues lines, then inits with a level and
    // extra rules, writes through categories and Logger::write, and exits.
    void levelsAndRules_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("expected"); // lines after the banner, in order
        QTest::addColumn<bool>("banner");

        // The child queues these lines before init. At DEBUG all three come first, in queue order,
        // ahead of everything written after init.
        const QStringList queuedAll{"D: queued debug", "E: queued error", "W: test.child: queued warning"};
        QTest::newRow("debug")
            << "DEBUG" << ""
            << (queuedAll + QStringList{"D: test.child: debug line", "N: test.child: info line",
                                        "W: test.child: warning line", "E: test.child: critical line",
                                        "D: test.other: other debug line", "N: test.other: other info line",
                                        "D: plain debug line", "I: write info", "W: write warning",
                                        "N: **** End of log ****"})
            << true;
        // At NOTICE the queued debug line, both category debug lines, the plain debug line and "I:
        // write info" are all dropped. This shows that INFO from Logger::write ranks below NOTICE.
        QTest::newRow("notice")
            << "NOTICE" << ""
            << QStringList{"E: queued error", "W: test.child: queued warning", "N: test.child: info line",
                           "W: test.child: warning line", "E: test.child: critical line",
                           "N: test.other: other info line", "W: write warning", "N: **** End of log ****"}
            << true;
        // qCInfo is written at NOTICE, so WARNING drops it; warnings of every category pass.
        QTest::newRow("warning")
            << "WARNING" << ""
            << QStringList{"E: queued error", "W: test.child: queued warning", "W: test.child: warning line",
                           "E: test.child: critical line", "W: write warning"}
            << false;
        // At ERROR, as at WARNING, the banner and the end-of-log line are filtered out, because
        // they are written at NOTICE; that is why banner is false for both rows.
        QTest::newRow("error")
            << "ERROR" << ""
            << QStringList{"E: queued error", "E: test.child: critical line"} << false;
        // Configured rules win over the defaults; the level still filters.
        QTest::newRow("rules at notice")
            << "NOTICE" << "test.child.info=false|test.other.warning=false|test.child.debug=true"
            << QStringList{"E: queued error", "W: test.child: queued warning", "W: test.child: warning line",
                           "E: test.child: critical line", "N: test.other: other info line", "W: write warning",
                           "N: **** End of log ****"}
            << true;
        // Rules turn off debug and info for test.other and critical for every category, so
        // "critical line" disappears even at DEBUG. The plain line and the Logger::write lines
        // carry no category prefix and stay.
        QTest::newRow("rules at debug")
            << "debug" << "test.other.debug=false|test.other.info=false|*.critical=false"
            << (queuedAll + QStringList{"D: test.child: debug line", "N: test.child: info line",
                                        "W: test.child: warning line", "D: plain debug line", "I: write info",
                                        "W: write warning", "N: **** End of log ****"})
            << true;
    }
    void levelsAndRules()
    {
        QFETCH(QString, level);
        QFETCH(QString, rules);
        QFETCH(QStringList, expected);
        QFETCH(bool, banner);
        // The child takes the mode "facade", then the level text, and then the rules string only
        // when a row gives one.
        QStringList arguments{QStringLiteral("facade"), level};
        if (!rules.isEmpty())
            arguments << rules;
        const ChildResult result = runChild(arguments);
        QCOMPARE(result.status, QProcess::NormalExit);
        QCOMPARE(result.exitCode, 0);

        QStringList lines = result.lines;
        // The before-init marker is expected to be 4 for every requested level.
        QCOMPARE(lines.value(0), QStringLiteral("MAXLEVEL-BEFORE 4"));
        lines.removeFirst();
        // The after-init marker can sit anywhere among the log lines, so it is found by pattern.
        // It must equal the number parseLoglevel gives for the same text; for "debug" that is the
        // value of DEBUG. It is then removed so it cannot disturb the ordered comparison.
        const int after = lines.indexOf(QRegularExpression(QStringLiteral("MAXLEVEL-AFTER .*")));
        QVERIFY(after >= 0);
        QCOMPARE(lines.at(after), QStringLiteral("MAXLEVEL-AFTER %1").arg(int(Logger::parseLoglevel(level))));
        lines.removeAt(after);
        if (banner) {
            // The banner is a line of 111 dashes followed by the time, program, and name/version
            // lines. Only prefixes are checked, because time and build details vary between runs.
            QCOMPARE(lines.value(0), QStringLiteral("N: ") + QString(111, QLatin1Char('-')));
            QVERIFY(lines.value(1).startsWith(QLatin1String("N: **** Current time: ")));
            QVERIFY(lines.value(2).startsWith(QLatin1String("N: **** Program (")));
            QVERIFY(lines.value(3).startsWith(QLatin1String("N: **** vqChild, version 1.2 (Build: ")));
            lines = lines.mid(4);
        }
        QCOMPARE(lines, expected);
    }

    void fatalIsWrittenThenAborts()
    {
        // The child must end in a crash, yet the fatal line must already be on stdout, so the line
        // is written before the process aborts.
        const ChildResult result = runChild({QStringLiteral("fatal")});
        QCOMPARE(result.status, QProcess::CrashExit);
        QVERIFY(result.lines.contains(QStringLiteral("E: fatal line")));
    }

    void disabledLoggerWritesNothing()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is set with an empty value, so only its presence differs from a normal run.
        env.insert(QStringLiteral("VQ_DISABLE_LOGGER"), QString());
        const ChildResult result = runChild({QStringLiteral("facade"), QStringLiteral("DEBUG")}, env);
        QCOMPARE(result.exitCode, 0);
        // Only the two markers appear, and the after value stays 4 although DEBUG was requested,
        // so nothing at all is logged.
        QCOMPARE(result.lines, (QStringList{"MAXLEVEL-BEFORE 4", "MAXLEVEL-AFTER 4"}));
    }
};

VQ_TEST_MAIN(TestLoggerFacade)
#include "tst_loggerfacade.moc"
