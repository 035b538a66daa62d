/*
 * Tests LoggerCore, which collects lines, filters them by level and hands them to back-ends chosen
 * at init. The cases cover metatype registration, the Qt logging rules derived from the level, and
 * the back-end choice from requested flags and VQ_LOG_* environment switches. They also cover the
 * queue of lines written before init and its replay behind the start banner, a writer racing init
 * through a test hook, the build line, and the threaded file back-end. Each core lives in its own
 * block, so it is destroyed before its file is read. Journal output goes to a send function that
 * discards or counts it.
 */
#include "vqtest.h"

#include "logging/filelogger.h"
#include "logging/journallogger.h"
#include "logging/loggercore.h"
#include "logging/loggercore_testing.h"
#include "logging/loggingbackend.h"
#include "logging/stdoutlogger.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/uio.h>

#include <atomic>
#include <thread>

namespace {

// Every back-end switch the tests set; clearSwitches unsets them all, so a case depends only on
// its own row and not on the caller's environment.
const char *const kSwitches[] = {
    "VQ_LOG_ENABLE_STDOUT",       "VQ_LOG_DISABLE_STDOUT",        "VQ_LOG_ENABLE_FILE",
    "VQ_LOG_DISABLE_FILE",        "VQ_LOG_ENABLE_FILE_THREADED",  "VQ_LOG_DISABLE_FILE_THREADED",
    "VQ_LOG_ENABLE_JOURNAL",      "VQ_LOG_DISABLE_JOURNAL",
};

void clearSwitches()
{
    for (const char *name : kSwitches)
        qunsetenv(name);
}

// Joins the class names of the back-ends in list order, so the expected strings also check order;
// an empty list gives an empty string.
QString kinds(const QList<LoggingBackend *> &backends)
{
    QStringList names;
    for (LoggingBackend *backend : backends)
        names << QString::fromLatin1(backend->metaObject()->className());
    return names.join(QLatin1Char(','));
}

int discardJournal(const struct iovec *, int)
{
    return 0;
}

// Atomic because the send function may be called from a thread other than the test's.
std::atomic<int> g_journalLinesW{0};

// Counts the entries whose message is "w".
int countJournalW(const struct iovec *fields, int count)
{
    static const QByteArray wanted("MESSAGE=w");
    // Only the first field is checked; MESSAGE comes first in the field order that journalFields
    // expects.
    if (count > 0 && QByteArray(static_cast<const char *>(fields[0].iov_base), qsizetype(fields[0].iov_len)) == wanted)
        ++g_journalLinesW;
    return 0;
}

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Every empty string is dropped, not just the one after the final line end.
    lines.removeAll(QString());
    return lines;
}

} // namespace

class TestLoggerCore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Installed once for all tests, so the journal back-ends send nothing onward;
        // lineWrittenDuringInitKept swaps it and puts it back.
        JournalLogger::setSendFunction(discardJournal);
    }

    void metatypesRegistered()
    {
        // Constructing a core is expected to register both types under these names.
        LoggerCore core;
        QCOMPARE(QMetaType::fromName("Logger::Loglevel"), QMetaType::fromType<Logger::Loglevel>());
        QCOMPARE(QMetaType::fromName("LoggerCore::LogMessage"), QMetaType::fromType<LoggerCore::LogMessage>());
    }

    void defaultRules_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("networkManagerLog");
        QTest::addColumn<QStringList>("expected");
        const QStringList nm{"networkmanager-qt.warning=false", "networkmanager-qt.info=false",
                             "networkmanager-qt.debug=false"};
        // At ERROR, warning, info and debug output is turned off for every category.
        QTest::newRow("error") << int(Logger::ERROR) << false
                               << (QStringList{"*.warning=false", "*.info=false", "*.debug=false"} + nm);
        // Higher levels enable the default and qml categories up to that level and disable the
        // rest for all categories; NOTICE and INFO give the same rules.
        QTest::newRow("warning") << int(Logger::WARNING) << false
                                 << (QStringList{"default.warning=true", "qml.warning=true", "*.info=false",
                                                 "*.debug=false"} + nm);
        const QStringList notice{"default.warning=true", "qml.warning=true", "default.info=true",
                                 "qml.info=true", "*.debug=false"};
        QTest::newRow("notice") << int(Logger::NOTICE) << false << (notice + nm);
        QTest::newRow("info") << int(Logger::INFO) << false << (notice + nm);
        QTest::newRow("debug") << int(Logger::DEBUG) << false
                               << (QStringList{"default.warning=true", "qml.warning=true", "default.info=true",
                                               "qml.info=true", "default.debug=true", "qml.debug=true"} + nm);
        // The three networkmanager-qt rules are appended unless VQ_NETWORKMANAGER_LOG is set; even
        // the value "0" drops them, so presence alone counts.
        QTest::newRow("networkmanager logging on") << int(Logger::NOTICE) << true << notice;
    }
    void defaultRules()
    {
        QFETCH(int, level);
        QFETCH(bool, networkManagerLog);
        QFETCH(QStringList, expected);
        if (networkManagerLog)
            qputenv("VQ_NETWORKMANAGER_LOG", "0");
        LoggerCore core;
        core.init(QStringLiteral("vqRules"), QString(), Logger::Tool, Logger::Loglevel(level), {}, {}, true);
        const QStringList rules = core.getDefaultLoggingRules();
        // Unset before comparing, so a failure cannot leave it set.
        qunsetenv("VQ_NETWORKMANAGER_LOG");
        QCOMPARE(rules, expected);
    }

    void backendChoice_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QString>("direct");
        QTest::addColumn<QString>("threaded");
        QTest::newRow("file and journal") << int(Logger::File | Logger::Journal) << QStringList()
                                          << "FileLogger,JournalLogger" << "";
        QTest::newRow("all in order") << int(Logger::StdOut | Logger::File | Logger::Journal) << QStringList()
                                      << "StdOutLogger,FileLogger,JournalLogger" << "";
        // Asking for both file kinds keeps only the direct file logger.
        QTest::newRow("both files") << int(Logger::File | Logger::FileThreaded) << QStringList()
                                    << "FileLogger" << "";
        // An enable switch overrides the requested file kind in either direction.
        QTest::newRow("threaded switch wins") << int(Logger::File) << QStringList{"VQ_LOG_ENABLE_FILE_THREADED"}
                                              << "" << "FileLogger";
        QTest::newRow("direct switch wins") << int(Logger::FileThreaded) << QStringList{"VQ_LOG_ENABLE_FILE"}
                                            << "FileLogger" << "";
        // When a back-end is both enabled and disabled, disabling wins.
        QTest::newRow("journal on and off") << int(Logger::File)
                                            << QStringList{"VQ_LOG_ENABLE_JOURNAL", "VQ_LOG_DISABLE_JOURNAL"}
                                            << "FileLogger" << "";
        QTest::newRow("stdout added") << int(Logger::Journal) << QStringList{"VQ_LOG_ENABLE_STDOUT"}
                                      << "StdOutLogger,JournalLogger" << "";
        QTest::newRow("stdout removed") << int(Logger::StdOut) << QStringList{"VQ_LOG_DISABLE_STDOUT"} << ""
                                        << "";
        QTest::newRow("file removed") << int(Logger::File) << QStringList{"VQ_LOG_DISABLE_FILE"} << "" << "";
        QTest::newRow("threaded removed") << int(Logger::FileThreaded)
                                          << QStringList{"VQ_LOG_DISABLE_FILE_THREADED"} << "" << "";
        QTest::newRow("nothing") << 0 << QStringList() << "" << "";
    }
    void backendChoice()
    {
        QFETCH(int, requested);
        QFETCH(QStringList, switches);
        QFETCH(QString, direct);
        QFETCH(QString, threaded);
        clearSwitches();
        // The switches must be in place before the core is made and initialised.
        for (const QString &name : std::as_const(switches))
            qputenv(name.toLatin1().constData(), "");
        {
            LoggerCore core;
            core.init(QStringLiteral("vqChoice"), QString(), Logger::Tool, Logger::ERROR, {},
                      QFlags<Logger::Backend>(requested), true);
            // Cleared right after init and before the comparisons, so a failure leaves no switch
            // behind and the back-end lists must already be fixed by init.
            clearSwitches();
            QCOMPARE(kinds(core.directBackends()), direct);
            QCOMPARE(kinds(core.threadedBackends()), threaded);
            // The logger thread runs exactly when a threaded back-end was chosen.
            QCOMPARE(core.isThreadRunning(), !threaded.isEmpty());
        }
    }

    // Lines written before init are replayed after the banner, in arrival
    // order, through the level filter; the conflict warning is among them.
    void queueReplayedAfterBanner_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("expectedTail");
        QTest::addColumn<int>("bannerLines");
        // At NOTICE the early debug line is dropped; the conflict warning raised during init is
        // replayed among the queued lines, before "late warning".
        QTest::newRow("notice") << int(Logger::NOTICE)
                                << QStringList{"ERROR: early error", "WARNING: early warning",
                                               "WARNING: Cannot initizialze both threaded and direct logfile-loggers. "
                                               "Disabling threaded logger",
                                               "WARNING: late warning"}
                                << 4;
        QTest::newRow("debug") << int(Logger::DEBUG)
                               << QStringList{"INFO 5: early debug", "ERROR: early error", "WARNING: early warning",
                                              "WARNING: Cannot initizialze both threaded and direct logfile-loggers. "
                                              "Disabling threaded logger",
                                              "INFO 5: late debug", "WARNING: late warning"}
                               << 4;
        // At ERROR the NOTICE-level banner and all warnings, the conflict warning included, are
        // filtered out.
        QTest::newRow("error: no banner") << int(Logger::ERROR) << QStringList{"ERROR: early error"} << 0;
    }
    void queueReplayedAfterBanner()
    {
        QFETCH(int, level);
        QFETCH(QStringList, expectedTail);
        QFETCH(int, bannerLines);
        clearSwitches();
        const QString tool = QStringLiteral("vqQueue%1").arg(level);
        QString path;
        {
            LoggerCore core;
            core.write(Logger::DEBUG, QStringLiteral("early debug"));
            core.write(Logger::ERROR, QStringLiteral("early error"));
            core.write(Logger::WARNING, QStringLiteral("early warning"));
            QVERIFY(!core.isInitialized());
            // Before init the level is DEBUG, so every early line is queued and filtering waits
            // for the real level.
            QCOMPARE(core.loglevel(), Logger::DEBUG);
            // Requesting both file kinds provokes the conflict warning that shows up in the
            // replay.
            core.init(tool, QStringLiteral("9.9"), Logger::Tool, Logger::Loglevel(level), {},
                      Logger::File | Logger::FileThreaded, true);
            QVERIFY(core.isInitialized());
            core.write(Logger::DEBUG, QStringLiteral("late debug"));
            core.write(Logger::WARNING, QStringLiteral("late warning"));
            auto *file = qobject_cast<FileLogger *>(core.directBackends().value(0));
            QVERIFY(file);
            path = file->getLogFilePath();
        }
        const QStringList lines = fileLines(path);
        QCOMPARE(lines.size(), bannerLines + expectedTail.size());
        for (int i = 0; i < expectedTail.size(); ++i)
            QCOMPARE(lines.at(bannerLines + i).section(QLatin1String(" - "), 1), expectedTail.at(i));
        if (bannerLines) {
            // Banner: a separator of 111 dashes, the current time with its zone, the pid with the
            // build and runtime Qt versions, and the tool with its version.
            QCOMPARE(lines.at(0).section(QLatin1String(" - "), 1), QStringLiteral("INFO 3: ") + QString(111, '-'));
            QVERIFY(lines.at(1).contains(QLatin1String("**** Current time: ")));
            QVERIFY(lines.at(1).contains(QLatin1String(" using timezone '")));
            QVERIFY(lines.at(2).contains(QStringLiteral("**** Program (%1) built with Qt %2 running on %3.")
                                             .arg(QCoreApplication::applicationPid())
                                             .arg(QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion()))));
            QVERIFY(lines.at(3).contains(QStringLiteral("**** %1, version 9.9 (Build: ").arg(tool)));
        }
    }

    // A line that another thread writes while init runs is written once the logger runs:
    // it is not lost when init completes between that thread's "not initialised" check and
    // its queueing of the line.
    void lineWrittenDuringInitKept()
    {
        clearSwitches();
        // Static so the capture-less hook can reach it; 1 means the writer reached the hook, 2
        // that init has returned.
        static std::atomic<int> stage{0}; // 1: the writer checked; 2: init returned
        stage = 0;
        LoggerCoreTesting::setBeforeQueueing([] {
            // Only the first caller waits; any later queueing, such as during init, passes
            // straight through.
            if (stage.exchange(1) != 0)
                return;
            // The 5 s limit keeps the test from hanging if init never signals.
            QDeadlineTimer limit(5000);
            while (stage.load() != 2 && !limit.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        JournalLogger::setSendFunction(countJournalW);
        g_journalLinesW = 0;
        {
            LoggerCore core;
            std::thread writer([&core] { core.write(Logger::INFO, QStringLiteral("w")); });
            // Waits until the writer has done its check and stopped just before queueing its line.
            QTRY_COMPARE(stage.load(), 1);
            core.init(QStringLiteral("vqInitRace"), QString(), Logger::Tool, Logger::INFO, {}, Logger::Journal, true);
            // Releases the writer only after init has returned, so it queues into an initialised
            // core.
            stage = 2;
            writer.join();
        }
        LoggerCoreTesting::setBeforeQueueing(nullptr);
        JournalLogger::setSendFunction(discardJournal);
        // Exactly one entry: the line is neither lost nor sent twice.
        QCOMPARE(g_journalLinesW.load(), 1);
    }

    void buildLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("pattern");
        // The build line is "**** name, version v (Build: date time) ****"; the ", version" part
        // goes when the version is empty.
        QTest::newRow("name and version") << "vqA" << "1.0" << "^\\*\\*\\*\\* vqA, version 1\\.0 \\(Build: ";
        QTest::newRow("name only") << "vqA" << "" << "^\\*\\*\\*\\* vqA \\(Build: ";
        // Without a name the version is left out too, even when given.
        QTest::newRow("nothing") << "" << "1.0" << "^\\*\\*\\*\\* \\(Build: ";
    }
    void buildLine()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, pattern);
        const QString line = LoggerCore::buildLine(name, version);
        // The build date is a three-letter month, a day padded with a space or a digit, the year
        // and hh:mm:ss.
        QVERIFY2(QRegularExpression(pattern + QStringLiteral("[A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d\\) \\*\\*\\*\\*$"))
                     .match(line)
                     .hasMatch(),
                 qPrintable(line));
    }

    // Lines from several threads reach the threaded file complete and, per thread, in order,
    // also those still waiting for the logger thread when the core goes away.
    void threadedFileKeepsEveryLine()
    {
        clearSwitches();
        QString path;
        // 4 threads of 500 lines give 2000 lines that must all arrive.
        const int threads = 4;
        const int lines = 500;
        {
            LoggerCore core;
            core.init(QStringLiteral("vqThreadedAll"), QString(), Logger::Tool, Logger::WARNING, {},
                      Logger::FileThreaded, true);
            path = qobject_cast<FileLogger *>(core.threadedBackends().value(0))->getLogFilePath();
            std::vector<std::thread> writers;
            for (int t = 0; t < threads; ++t) {
                writers.emplace_back([&core, t] {
                    for (int i = 0; i < lines; ++i)
                        core.write(Logger::WARNING, QStringLiteral("t%1 line %2").arg(t).arg(i));
                });
            }
            // Joined before the block ends; lines still waiting for the logger thread must be
            // written when the core is destroyed.
            for (auto &writer : writers)
                writer.join();
        }
        QList<int> next(threads, 0);
        for (const QString &line : fileLines(path)) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("WARNING: t(\\d) line (\\d+)$")).match(line);
            // Lines that did not come from the writers, such as banner output, are skipped.
            if (!m.hasMatch())
                continue;
            const int t = m.captured(1).toInt();
            // Each thread's numbers must appear as 0, 1, 2 and so on, without gaps or swaps,
            // though the threads may interleave.
            QCOMPARE(m.captured(2).toInt(), next[t]);
            ++next[t];
        }
        // Every thread must have reached 500.
        QCOMPARE(next, QList<int>(threads, lines));
    }

    void threadedFileWritesOffThread()
    {
        clearSwitches();
        QString path;
        {
            LoggerCore core;
            core.init(QStringLiteral("vqThreaded"), QString(), Logger::Tool, Logger::WARNING, {},
                      Logger::FileThreaded, true);
            QVERIFY(core.isThreadRunning());
            auto *file = qobject_cast<FileLogger *>(core.threadedBackends().value(0));
            QVERIFY(file);
            // The file back-end object belongs to a thread other than the test's.
            QVERIFY(file->thread() != QThread::currentThread());
            path = file->getLogFilePath();
            core.write(Logger::WARNING, QStringLiteral("threaded line"));
            // QTRY_VERIFY polls because the write completes on the logger thread some time later.
            QTRY_VERIFY(fileLines(path).join('\n').contains(QLatin1String("threaded line")));
        }
    }
};

VQ_TEST_MAIN(TestLoggerCore)
#include "tst_loggercore.moc"
