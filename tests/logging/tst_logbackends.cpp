/*
 * Exercises the stdout, file and journal log back-ends one at a time, each fed LogMessage values
 * built by message() with a fixed timestamp. The stdout and file tests compare the static
 * formatLine output with expected text, then check what writeLog actually puts into a stream or
 * file. The file tests inject a clock and an ownership handler, so the date that picks the file
 * name and the reporting of newly created paths are under test control. The journal test injects a
 * send function that captures the fields of the last entry in g_sent, and it resets that function
 * after use.
 */
#include "vqtest.h"

#include "logging/filelogger.h"
#include "logging/journallogger.h"
#include "logging/stdoutlogger.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTimeZone>

#include <sys/uio.h>

namespace {

// Builds a message stamped 7 April 2025, 15:05:19.123 in local time, so the formatted file lines
// below show exactly that time in any zone; a line of -1 and empty strings stand for absent source
// details.
LoggerCore::LogMessage message(Logger::Loglevel level, const QString &category, const QString &text,
                               const QString &function = QString(), int line = -1,
                               const QString &file = QString())
{
    LoggerCore::LogMessage m;
    m.text = text;
    m.time = QDateTime(QDate(2025, 4, 7), QTime(15, 5, 19, 123));
    m.level = level;
    m.category = category;
    m.function = function;
    m.line = line;
    m.file = file;
    return m;
}

// Holds the fields of the most recent journal entry only, since each call clears it first.
QByteArrayList g_sent;
int captureJournal(const struct iovec *fields, int count)
{
    g_sent.clear();
    for (int i = 0; i < count; ++i)
        g_sent << QByteArray(static_cast<const char *>(fields[i].iov_base), int(fields[i].iov_len));
    return 0;
}

// Returns an empty list for a file that cannot be opened; only the empty piece after the final
// line end is dropped, so an empty line inside the file would still count.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

Q_LOGGING_CATEGORY(lcOwnership, "test.ownership")

class TestLogBackends : public QObject
{
    Q_OBJECT
private slots:
    void stdoutLine_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("function");
        QTest::addColumn<bool>("logFunctions");
        QTest::addColumn<QString>("expected");
        // Stdout lines are a level letter, the category and the text; the category is left out
        // when empty or exactly "default", so the differently cased "Default" is kept.
        QTest::newRow("error") << int(Logger::ERROR) << "config" << "" << false << "E: config: text";
        QTest::newRow("warning without category") << int(Logger::WARNING) << "" << "" << false << "W: text";
        QTest::newRow("notice") << int(Logger::NOTICE) << "a.b" << "" << false << "N: a.b: text";
        QTest::newRow("info") << int(Logger::INFO) << "" << "" << false << "I: text";
        QTest::newRow("debug default category") << int(Logger::DEBUG) << "default" << "" << false << "D: text";
        QTest::newRow("Default is a category") << int(Logger::DEBUG) << "Default" << "" << false
                                               << "D: Default: text";
        // An unknown level (9) gets no prefix at all, not even a letter.
        QTest::newRow("unknown level") << 9 << "" << "" << false << "text";
        // The function goes in brackets after the text only when VQ_LOG_FUNCTIONS is set and the
        // function is not empty.
        QTest::newRow("functions shown") << int(Logger::DEBUG) << "" << "void f()" << true << "D: text [void f()]";
        QTest::newRow("functions hidden") << int(Logger::DEBUG) << "" << "void f()" << false << "D: text";
        QTest::newRow("empty function") << int(Logger::DEBUG) << "" << "" << true << "D: text";
    }
    void stdoutLine()
    {
        QFETCH(int, level);
        QFETCH(QString, category);
        QFETCH(QString, function);
        QFETCH(bool, logFunctions);
        QFETCH(QString, expected);
        // Only the presence of VQ_LOG_FUNCTIONS is tested, so an empty value is enough to turn
        // function output on.
        if (logFunctions)
            qputenv("VQ_LOG_FUNCTIONS", "");
        else
            qunsetenv("VQ_LOG_FUNCTIONS");
        const auto m = message(Logger::Loglevel(level), category, QStringLiteral("text"), function);
        QCOMPARE(StdOutLogger::formatLine(m), expected);

        // The same line reaches the stream, UTF-8 encoded, with a line end.
        FILE *stream = std::tmpfile();
        // std::tmpfile gives a stream that is deleted when closed, so the fclose below leaves
        // nothing behind.
        QVERIFY(stream);
        StdOutLogger logger;
        logger.setStream(stream);
        logger.writeLog(m);
        std::rewind(stream);
        char buffer[256] = {};
        // Reads at most 255 bytes, which keeps the zeroed last byte as a terminator; the count got
        // bounds the decoded text.
        const size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, stream);
        std::fclose(stream);
        QCOMPARE(QString::fromUtf8(buffer, int(got)), expected + QLatin1Char('\n'));
        // Unset again so later rows and tests start without function output.
        qunsetenv("VQ_LOG_FUNCTIONS");
    }

    void fileLine_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("expected");
        // File lines are the local timestamp with milliseconds after a colon, " - ", the level
        // name, the category and the text.
        QTest::newRow("warning") << int(Logger::WARNING) << "config"
                                 << "07.04.2025 15:05:19:123 - WARNING: config: text";
        QTest::newRow("write without category") << int(Logger::WARNING) << ""
                                                << "07.04.2025 15:05:19:123 - WARNING: text";
        QTest::newRow("error") << int(Logger::ERROR) << "x" << "07.04.2025 15:05:19:123 - ERROR: x: text";
        // NOTICE, INFO and DEBUG are written as "INFO" followed by their level number 3, 4 or 5.
        QTest::newRow("notice") << int(Logger::NOTICE) << "" << "07.04.2025 15:05:19:123 - INFO 3: text";
        QTest::newRow("info") << int(Logger::INFO) << "" << "07.04.2025 15:05:19:123 - INFO 4: text";
        QTest::newRow("debug default") << int(Logger::DEBUG) << "default"
                                       << "07.04.2025 15:05:19:123 - INFO 5: text";
        QTest::newRow("Default") << int(Logger::DEBUG) << "Default"
                                 << "07.04.2025 15:05:19:123 - INFO 5: Default: text";
        // An unknown level (7) falls back to the DEBUG form "INFO 5".
        QTest::newRow("unknown level") << 7 << "" << "07.04.2025 15:05:19:123 - INFO 5: text";
    }
    void fileLine()
    {
        QFETCH(int, level);
        QFETCH(QString, category);
        QFETCH(QString, expected);
        QCOMPARE(FileLogger::formatLine(message(Logger::Loglevel(level), category, QStringLiteral("text"))),
                 expected);
    }

    // Lines are stamped in UTC; the file shows the local time of the box.
    void fileLineInLocalTime()
    {
        // A null result means TZ was unset, which has to be restored differently from an empty
        // value.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "XXX-1"); // one hour east of UTC
        auto m = message(Logger::WARNING, QString(), QStringLiteral("text"));
        // 14:05 UTC in a zone one hour east gives the 15:05 local time expected below.
        m.time = QDateTime(QDate(2025, 4, 7), QTime(14, 5, 19, 123), QTimeZone::utc());
        const QString line = FileLogger::formatLine(m);
        // TZ is restored before the comparison, because a failing QCOMPARE returns from the test
        // and would leave the changed zone for later tests.
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        QCOMPARE(line, QStringLiteral("07.04.2025 15:05:19:123 - WARNING: text"));
    }

    void filePath_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("relative");
        // Tool logs go under logs/<name>/ and addon logs under logs/addons/<name>/, named after
        // the clock's date as yyyyMMdd.
        QTest::newRow("tool") << int(Logger::Tool) << "/logs/vqTool/20250407.log";
        QTest::newRow("addon") << int(Logger::Addon) << "/logs/addons/vqTool/20250407.log";
    }
    void filePath()
    {
        QFETCH(int, type);
        QFETCH(QString, relative);
        FileLogger logger;
        // The clock decides the file name; the message time (15:05 the same day) is separate from
        // it.
        logger.setClock([] { return QDateTime(QDate(2025, 4, 7), QTime(23, 0)); });
        QStringList owned;
        // Collects every path handed to the ownership handler, in call order.
        logger.setOwnershipHandler([&owned](const QString &path) { owned << path; });
        logger.setExecInfo(QStringLiteral("vqTool"), Logger::ExecType(type));
        const QString expected = QDir::cleanPath(vqtest::TempRoots::instance()->dataRoot() + relative);
        QCOMPARE(QDir::cleanPath(logger.getLogFilePath()), expected);

        // The first write creates both the directory and the file, and each is passed to the
        // handler.
        logger.writeLog(message(Logger::WARNING, QString(), QStringLiteral("first")));
        QCOMPARE(readLines(expected), QStringList{QStringLiteral("07.04.2025 15:05:19:123 - WARNING: first")});
        // The new directory and the new file are handed to the box user.
        QCOMPARE(owned.size(), 2);
        QCOMPARE(QDir::cleanPath(owned.at(0)), QFileInfo(expected).absolutePath());
        QCOMPARE(QDir::cleanPath(owned.at(1)), expected);

        // Existing lines stay when the file is opened again.
        FileLogger second;
        second.setClock([] { return QDateTime(QDate(2025, 4, 7), QTime(23, 30)); });
        second.setOwnershipHandler([](const QString &) {});
        second.setExecInfo(QStringLiteral("vqTool"), Logger::ExecType(type));
        second.writeLog(message(Logger::NOTICE, QString(), QStringLiteral("second")));
        QCOMPARE(readLines(expected).size(), 2);
    }

    void fileRollsOverAtMidnight()
    {
        // now is captured by reference, so the clock returns whatever value the test has set when
        // writeLog asks for it.
        QDateTime now(QDate(2026, 1, 31), QTime(23, 59, 59, 900));
        FileLogger logger;
        logger.setClock([&now] { return now; });
        logger.setOwnershipHandler([](const QString &) {});
        logger.setExecInfo(QStringLiteral("vqRoll"), Logger::Tool);
        const QString dir = vqtest::TempRoots::instance()->dataRoot() + QStringLiteral("/logs/vqRoll/");

        auto m = message(Logger::WARNING, QString(), QStringLiteral("before"));
        logger.writeLog(m);
        // 200 ms later the date is 1 February, which names a new file.
        now = QDateTime(QDate(2026, 2, 1), QTime(0, 0, 0, 100));
        // No timer: the file stays until the next line arrives.
        QVERIFY(!QFile::exists(dir + QStringLiteral("20260201.log")));
        // A line made before midnight but written after it goes into the new file.
        m.text = QStringLiteral("after");
        // The clock, not the message time, picks the file, so "after" lands in 20260201.log.
        logger.writeLog(m);

        QCOMPARE(readLines(dir + QStringLiteral("20260131.log")).size(), 1);
        QVERIFY(readLines(dir + QStringLiteral("20260131.log")).at(0).endsWith(QLatin1String("before")));
        QCOMPARE(readLines(dir + QStringLiteral("20260201.log")).size(), 1);
        QVERIFY(readLines(dir + QStringLiteral("20260201.log")).at(0).endsWith(QLatin1String("after")));
        // currentFilePath follows the switch to the new day's file.
        QCOMPARE(QFileInfo(logger.currentFilePath()).fileName(), QStringLiteral("20260201.log"));
    }

    void fileNewNameReopens()
    {
        // No clock is set, so the logger's own clock supplies the date; only the directory name is
        // checked.
        FileLogger logger;
        logger.setOwnershipHandler([](const QString &) {});
        logger.setExecInfo(QStringLiteral("vqFirst"), Logger::Tool);
        logger.writeLog(message(Logger::WARNING, QString(), QStringLiteral("one")));
        QVERIFY(logger.currentFilePath().contains(QLatin1String("/vqFirst/")));
        // Changing the exec name is enough to make the next write open a file under the new
        // directory.
        logger.setExecInfo(QStringLiteral("vqSecond"), Logger::Tool);
        logger.writeLog(message(Logger::WARNING, QString(), QStringLiteral("two")));
        QVERIFY(logger.currentFilePath().contains(QLatin1String("/vqSecond/")));
    }

    // The ownership change logs a critical line when it fails; that line comes
    // back into the back-end and must neither reopen nor loop.
    void ownershipLineDoesNotReenter_data()
    {
        QTest::addColumn<bool>("openable");
        QTest::newRow("file opens") << true;
        QTest::newRow("file cannot be opened") << false;
    }
    void ownershipLineDoesNotReenter()
    {
        QFETCH(bool, openable);
        // Separate names keep the two rows from sharing a log directory.
        const QString name = openable ? QStringLiteral("vqOwnOk") : QStringLiteral("vqOwnBad");
        const QString dir = vqtest::TempRoots::instance()->dataRoot() + QStringLiteral("/logs/") + name;
        if (!openable) {
            // A directory where the file should be: opening fails every time.
            QVERIFY(QDir().mkpath(dir));
            // probe is used only to learn the file path for this name, where a directory is then
            // made in place of the file.
            FileLogger probe;
            probe.setExecInfo(name, Logger::Tool);
            QVERIFY(QDir().mkpath(probe.getLogFilePath()));
        }
        FileLogger logger;
        int calls = 0;
        // The handler writes a line back into the same logger from inside its own call, as a
        // failed ownership change would.
        logger.setOwnershipHandler([&](const QString &path) {
            ++calls;
            logger.writeLog(message(Logger::ERROR, QStringLiteral("common.system"),
                                    QStringLiteral("Failed to run chown on file: ") + path));
        });
        logger.setExecInfo(name, Logger::Tool);
        logger.writeLog(message(Logger::WARNING, QString(), QStringLiteral("line")));
        // The second write must not call the handler again, since the file is already open.
        logger.writeLog(message(Logger::WARNING, QString(), QStringLiteral("line 2")));
        if (openable) {
            // Directory and file; the directory's line came before the file
            // was open and is lost, the file's line is written.
            QCOMPARE(calls, 2);
            const QStringList lines = readLines(logger.getLogFilePath());
            QCOMPARE(lines.size(), 3);
            QVERIFY(lines.at(0).contains(QLatin1String("Failed to run chown on file: ")));
            // The path ending in .log shows that the kept line is the one reported for the file,
            // not for the directory.
            QVERIFY(lines.at(0).endsWith(QLatin1String(".log")));
            QVERIFY(lines.at(1).endsWith(QLatin1String("line")));
        } else {
            // The directory already exists in this row, so it is neither created nor reported.
            QCOMPARE(calls, 0); // no ownership change for a file that did not open
            // A failed open leaves no current file.
            QVERIFY(logger.currentFilePath().isEmpty());
        }
    }

    void journalFields_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArrayList>("expected");
        // Journal fields come in a fixed order: MESSAGE, PRIORITY, the source function, line and
        // file, QT_CATEGORY, then VQ_TOOL_NAME.
        QTest::newRow("error with tool") << int(Logger::ERROR) << "fenkBroker" << "fenk.client" << 42
                                         << QByteArrayList{"MESSAGE=text \xc3\xa4", "PRIORITY=2", "CODE_FUNC=fn",
                                                           "CODE_LINE=42", "CODE_FILE=a.cpp",
                                                           "QT_CATEGORY=fenk.client", "VQ_TOOL_NAME=fenkBroker"};
        // Without a tool name the VQ_TOOL_NAME field is left out, while QT_CATEGORY is sent even
        // when empty and CODE_LINE keeps -1.
        QTest::newRow("write without tool") << int(Logger::WARNING) << "" << "" << -1
                                            << QByteArrayList{"MESSAGE=text \xc3\xa4", "PRIORITY=4", "CODE_FUNC=fn",
                                                              "CODE_LINE=-1", "CODE_FILE=a.cpp", "QT_CATEGORY="};
        // Unlike the stdout and file lines, the journal keeps the category "default".
        QTest::newRow("notice default") << int(Logger::NOTICE) << "t" << "default" << 1
                                        << QByteArrayList{"MESSAGE=text \xc3\xa4", "PRIORITY=5", "CODE_FUNC=fn",
                                                          "CODE_LINE=1", "CODE_FILE=a.cpp", "QT_CATEGORY=default",
                                                          "VQ_TOOL_NAME=t"};
        QTest::newRow("info") << int(Logger::INFO) << "t" << "c" << 1
                              << QByteArrayList{"MESSAGE=text \xc3\xa4", "PRIORITY=6", "CODE_FUNC=fn", "CODE_LINE=1",
                                                "CODE_FILE=a.cpp", "QT_CATEGORY=c", "VQ_TOOL_NAME=t"};
        // Priorities follow the levels: ERROR 2, WARNING 4, NOTICE 5, INFO 6, DEBUG 7.
        QTest::newRow("debug") << int(Logger::DEBUG) << "t" << "c" << 1
                               << QByteArrayList{"MESSAGE=text \xc3\xa4", "PRIORITY=7", "CODE_FUNC=fn", "CODE_LINE=1",
                                                 "CODE_FILE=a.cpp", "QT_CATEGORY=c", "VQ_TOOL_NAME=t"};
        // An unknown level (12) is sent at priority 7, like DEBUG.
        QTest::newRow("other level") << 12 << "t" << "c" << 1
                                     << QByteArrayList{"MESSAGE=text \xc3\xa4", "PRIORITY=7", "CODE_FUNC=fn",
                                                       "CODE_LINE=1", "CODE_FILE=a.cpp", "QT_CATEGORY=c",
                                                       "VQ_TOOL_NAME=t"};
    }
    void journalFields()
    {
        QFETCH(int, level);
        QFETCH(QString, tool);
        QFETCH(QString, category);
        QFETCH(int, line);
        QFETCH(QByteArrayList, expected);
        // The capture is installed before the logger is made and its message written.
        JournalLogger::setSendFunction(captureJournal);
        JournalLogger logger;
        // The Addon exec type changes nothing in the fields; only the tool name is sent.
        logger.setExecInfo(tool, Logger::Addon);
        // The text is passed as UTF-8 and must arrive in MESSAGE as the same bytes.
        logger.writeLog(message(Logger::Loglevel(level), category, QString::fromUtf8("text \xc3\xa4"),
                                QStringLiteral("fn"), line, QStringLiteral("a.cpp")));
        // Reset before comparing, so a failure does not leave the capture in place for other
        // tests.
        JournalLogger::setSendFunction(nullptr);
        QCOMPARE(g_sent, expected);
    }
};

VQ_TEST_MAIN(TestLogBackends)
#include "tst_logbackends.moc"
