/*
 * Exercises the process helpers: runProgram starts a child, waitForTermination and isRunning reap
 * it, the privilege drop runs in a helper process through runHostChild, and setMainWindowPosition
 * drives a scripted xdotool. FakeHost supplies a bin directory where addProgram writes scripted
 * programs, and calls() returns the argument lists each of them received, so tests can check
 * exactly what a child was given. Tests that switch users skip unless run as root. Environment
 * variables and the group-switch refusal are set only around the start call that needs them and
 * undone right after it.
 */
#include "vqtest.h"

#include "fakehost.h"
#include "hosttestsupport.h"
#include "system/processhandling.h"
#include "system/processhandling_testing.h"

#include <cerrno>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

using hosttest::runHostChild;
using hosttest::StderrCapture;

namespace {
// A user id with no user-database entry.
uid_t unknownUid()
{
    // getpwuid returns null for an id without a user-database entry, so the loop stops at the
    // first such id at or above this start value.
    uid_t uid = 3999999;
    while (::getpwuid(uid))
        ++uid;
    return uid;
}

// The supplementary groups of this process as vqhostchild reports them.
QString ownGroups()
{
    // At most 64 ids are read. If the process has more, getgroups returns -1 and the loop adds
    // nothing, giving an empty string. Otherwise the result is the decimal ids joined by commas,
    // such as "0,4,27".
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QString::number(groups[i]);
    return list.join(QLatin1Char(','));
}

// Converts each element in turn because runProgram takes standard strings.
std::vector<std::string> toStd(const QStringList &list)
{
    std::vector<std::string> result;
    for (const QString &item : list)
        result.push_back(item.toStdString());
    return result;
}

// Wraps runProgram so every test passes the same values for the trailing booleans and the empty
// string; only the program, the arguments and the uid vary.
std::shared_ptr<ProcessHandling::ProcessInfo> start(const QString &program, const QStringList &args, int uid = 0)
{
    return ProcessHandling::runProgram(program.toStdString(), toStd(args), uid, false, false, std::string(),
                                       false, false, false);
}
} // namespace

class TestProcessHandling : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives the arguments and the exit code the scripted program returns. In the third
    // row, any quote, semicolon, newline or substitution that a shell interpreted would create the
    // MARKER file or split the argument list.
    void runAndWait_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no arguments") << QStringList() << 0;
        QTest::newRow("second argument with a blank") << QStringList{"first", "second arg"} << 3;
        QTest::newRow("shell characters stay plain arguments")
            << QStringList{"a'b\"c", "c;d", "e\nf", "$(/usr/bin/touch MARKER)", "`/usr/bin/touch MARKER`", ".."}
            << 0;
    }
    void runAndWait()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        FakeHost host;
        QVERIFY(host.isValid());
        // MARKER placeholders become a path in the bin directory, so a substitution that got
        // executed leaves a file the final check detects.
        const QString marker = host.bin() + QStringLiteral("/MARKER");
        for (QString &arg : args)
            arg.replace(QStringLiteral("MARKER"), marker);
        // The program writes the XDG_RUNTIME_DIR it sees into a file named xdg, so the test can
        // inspect the child's environment afterwards.
        host.addProgram(QStringLiteral("prog"), QByteArray(), exitCode,
                        "printf '%s' \"$XDG_RUNTIME_DIR\" > '" + QFile::encodeName(host.bin()) + "/xdg'");
        // This value is set in the parent only around the start call. The child is expected to see
        // /run/user/1000 instead, so runProgram does not pass this value through.
        qputenv("XDG_RUNTIME_DIR", "/tmp/elsewhere");
        const QString program = host.bin() + QStringLiteral("/prog");

        auto info = start(program, args);
        qunsetenv("XDG_RUNTIME_DIR");
        QVERIFY(info->pid > 0);
        // Right after the start, exitCode is still 0; only waitForTermination fills in the real
        // status.
        QCOMPARE(info->exitCode, 0);
        QCOMPARE(QString::fromStdString(info->program), program);
        // runProgram keeps the arguments as one string with a blank before each one, so {"first",
        // "second arg"} becomes " first second arg", with no quoting of inner blanks.
        QString expectedArguments;
        for (const QString &arg : std::as_const(args))
            expectedArguments += QLatin1Char(' ') + arg;
        QCOMPARE(QString::fromStdString(info->arguments), expectedArguments);
        QVERIFY(info->valid);
        QVERIFY(info->message.empty());

        QVERIFY(ProcessHandling::waitForTermination(info));
        QCOMPARE(info->exitCode, exitCode);
        // calls() holds one list per run, so a single entry equal to args proves the child ran
        // once and got every argument intact.
        QCOMPARE(host.calls(QStringLiteral("prog")), QList<QStringList>{args});
        QFile xdg(host.bin() + QStringLiteral("/xdg"));
        QVERIFY(xdg.open(QIODevice::ReadOnly));
        QCOMPARE(xdg.readAll(), QByteArray("/run/user/1000"));
        QVERIFY(!QFile::exists(marker));

        // The child was collected: a second wait has nothing to wait for.
        QVERIFY(!ProcessHandling::waitForTermination(info));
        // A failed wait sets exitCode to -1 rather than keeping the earlier 0 or 3.
        QCOMPARE(info->exitCode, -1);
    }

    void programIsLookedUpAlongPath()
    {
        // A bare name without a slash is found through PATH, and the shell's own status 7 comes
        // back as exitCode.
        auto info = start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 7")});
        QVERIFY(ProcessHandling::waitForTermination(info));
        QCOMPARE(info->exitCode, 7);
    }

    void missingProgramEndsChildWithError()
    {
        // Captures this process's stderr, which is where the child writes its error before
        // exiting.
        StderrCapture errors;
        const QString missing = QStringLiteral("/nonexistent-vq/prog");
        auto info = start(missing, {});
        // The child is still created and has a pid; the failure shows only as exit code 127 and
        // the message.
        QVERIFY(info->pid > 0);
        QVERIFY(ProcessHandling::waitForTermination(info));
        errors.restore();
        QCOMPARE(info->exitCode, 127);
        QVERIFY2(errors.text().contains("/nonexistent-vq/prog: No such file or directory\n"), errors.text());
    }

    void signalledChildGivesMinusOne()
    {
        // The shell kills itself with SIGKILL, so it ends by a signal and has no exit status. The
        // wait still returns true but reports -1.
        auto info = start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")});
        QVERIFY(ProcessHandling::waitForTermination(info));
        QCOMPARE(info->exitCode, -1);
    }

    void waitWithoutChild()
    {
        // A default ProcessInfo has no child to wait for. A null pointer is accepted as well and
        // also gives false.
        auto info = std::make_shared<ProcessHandling::ProcessInfo>();
        QVERIFY(!ProcessHandling::waitForTermination(info));
        QCOMPARE(info->exitCode, -1);
        QVERIFY(!ProcessHandling::waitForTermination(nullptr));
    }

    void isRunningCollectsEndedChild()
    {
        auto sleeper = start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(ProcessHandling::isRunning(sleeper->pid));
        ::kill(sleeper->pid, SIGKILL);
        // QTRY_VERIFY polls because the killed child may take a moment to end; isRunning must turn
        // false once it has.
        QTRY_VERIFY(!ProcessHandling::isRunning(sleeper->pid));
        // Collected by isRunning: no zombie is left to wait for.
        errno = 0;
        // ECHILD shows the zombie was already reaped by isRunning. A child not yet reaped would
        // make waitpid return its pid instead.
        QCOMPARE(::waitpid(sleeper->pid, nullptr, WNOHANG), pid_t(-1));
        QCOMPARE(errno, ECHILD);
    }

    void isRunningNeedsOneProcess_data()
    {
        QTest::addColumn<int>("pid");
        // For waitpid and kill, 0 means the own process group and -1 means every process, so
        // isRunning must refuse both rather than act on many processes.
        QTest::newRow("0 is the own process group") << 0;
        QTest::newRow("-1 is every process") << -1;
    }
    void isRunningNeedsOneProcess()
    {
        QFETCH(int, pid);
        auto child = start(QStringLiteral("sleep"), {QStringLiteral("30")});
        // This is checked while a real child exists, so a group-wide wait would reap it and the
        // check after it would fail.
        QVERIFY(!ProcessHandling::isRunning(pid));
        // A negative or 0 pid must never collect some other child.
        QVERIFY(ProcessHandling::isRunning(child->pid));
        ::kill(child->pid, SIGKILL);
        // The child is killed and reaped so no sleep outlives the test.
        QVERIFY(ProcessHandling::waitForTermination(child));
    }

    void runAsOtherUser()
    {
        if (::getuid() != 0)
            QSKIP("switching users needs root");
        // The shell checks the uid, the primary gid, the full group list and XDG_RUNTIME_DIR
        // itself. It exits 0 only if all of them match, so one exit code carries every check.
        auto info = start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("test \"$(id -u)\" = 65534 && test \"$(id -g)\" = 65534 && "
                                          "test \"$(id -G)\" = 65534 && test \"$XDG_RUNTIME_DIR\" = /run/user/1000")},
                          65534);
        QVERIFY(ProcessHandling::waitForTermination(info));
        QCOMPARE(info->exitCode, 0);
        // Only the child switched users; the test process is still root.
        QCOMPARE(::getuid(), uid_t(0));
    }

    void childThatCannotSwitchUserRunsNothing_data()
    {
        QTest::addColumn<int>("uid");
        QTest::addColumn<bool>("refuseGroups");
        QTest::addColumn<QByteArray>("reason");
        // The reason is the text that follows the fixed message. For a uid without an entry only a
        // newline follows; for a refused group switch the errno text follows.
        QTest::newRow("no user entry") << int(unknownUid()) << false << QByteArray("\n");
        QTest::newRow("groups refused") << 65534 << true << QByteArray(": Operation not permitted\n");
    }
    void childThatCannotSwitchUserRunsNothing()
    {
        QFETCH(int, uid);
        QFETCH(bool, refuseGroups);
        QFETCH(QByteArray, reason);
        if (refuseGroups && ::getuid() != 0)
            QSKIP("the group switch is reached only by root");
        FakeHost host;
        host.addProgram(QStringLiteral("prog"));
        StderrCapture errors;
        // The refusal hook is reset as soon as start returns, so only the child started in between
        // sees it.
        ProcessHandlingTesting::setGroupSwitchRefused(refuseGroups);
        auto info = start(host.bin() + QStringLiteral("/prog"), {}, uid);
        ProcessHandlingTesting::setGroupSwitchRefused(false);
        QVERIFY(ProcessHandling::waitForTermination(info));
        errors.restore();
        QCOMPARE(info->exitCode, 127);
        // No recorded call proves the program was never executed after the switch failed; the
        // child ends with 127 instead.
        QVERIFY(host.calls(QStringLiteral("prog")).isEmpty());
        QVERIFY2(errors.text().contains("Unable to switch to user id " + QByteArray::number(uid) + reason),
                 errors.text());
    }

    void dropPrivileges_data()
    {
        QTest::addColumn<int>("uid");
        QTest::addColumn<bool>("refuseGroups");
        QTest::addColumn<bool>("needsRoot");
        QTest::addColumn<int>("result");
        QTest::addColumn<long>("uidAfter");
        QTest::addColumn<long>("gidAfter");
        QTest::addColumn<QString>("groupsAfter");
        // Expected ids are taken from the runner, because rows that change nothing must leave the
        // child with the runner's own uid and gid.
        const long own = long(::getuid());
        const long ownGid = long(::getgid());
        // result is 1 where the drop succeeded or was not needed, and 0 where it failed. A null
        // groupsAfter skips the group comparison.
        QTest::newRow("uid 0 needs no change") << 0 << false << false << 1 << own << ownGid << QString();
        QTest::newRow("own uid needs no change") << int(own) << false << false << 1 << own << ownGid << QString();
        QTest::newRow("no user entry") << int(unknownUid()) << false << false << 0 << own << ownGid << QString();
        QTest::newRow("root to nobody") << 65534 << false << true << 1 << 65534L << 65534L << QStringLiteral("65534");
        // The process must not become the user while it keeps root's groups.
        QTest::newRow("root to nobody, groups refused")
            << 65534 << true << true << 0 << 0L << 0L << ownGroups();
    }
    void dropPrivileges()
    {
        QFETCH(int, uid);
        QFETCH(bool, refuseGroups);
        QFETCH(bool, needsRoot);
        QFETCH(int, result);
        QFETCH(long, uidAfter);
        QFETCH(long, gidAfter);
        QFETCH(QString, groupsAfter);
        if (needsRoot && ::getuid() != 0)
            QSKIP("switching users needs root");
        // The helper receives "drop", the uid and, optionally, "refuse-groups", and it reports the
        // drop result and its ids afterwards. Its exitCode of 0 only shows that the helper itself
        // completed.
        QStringList arguments{QStringLiteral("drop"), QString::number(uid)};
        if (refuseGroups)
            arguments << QStringLiteral("refuse-groups");
        const hosttest::ChildRun run = runHostChild(arguments);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.result, result);
        QCOMPARE(run.uid, uidAfter);
        QCOMPARE(run.gid, gidAfter);
        if (!groupsAfter.isNull())
            QCOMPARE(run.groups, groupsAfter);
    }

    void userLookups()
    {
        // An unknown uid gives no name and group id 0. changeUidRequired is false for 0, for
        // negative ids and for the own uid, and true for any other id.
        QCOMPARE(userNameFromId(0).value_or(std::string()), std::string("root"));
        QCOMPARE(groupIdFromId(0), gid_t(0));
        QVERIFY(!userNameFromId(unknownUid()).has_value());
        QCOMPARE(groupIdFromId(unknownUid()), gid_t(0));
        QVERIFY(!changeUidRequired(0));
        QVERIFY(!changeUidRequired(-3));
        QVERIFY(!changeUidRequired(int(::getuid())));
        QVERIFY(changeUidRequired(int(::getuid()) + 1));
    }

    void windowPlacement_data()
    {
        QTest::addColumn<QByteArray>("searchOutput");
        QTest::addColumn<QByteArray>("shellBefore");
        QTest::addColumn<bool>("activate");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QList<QStringList>>("windowCalls");

        // Two window ids ended by CRLF and LF, so both line endings must yield clean ids.
        const QByteArray two = "123\r\n456\n";
        // A negative x skips the move, and in the next row a width of 0 skips the resize; the
        // remaining step runs for every window found.
        QTest::newRow("negative x: size only")
            << two << QByteArray() << false << -1 << 0 << 800 << 600 << true
            << QList<QStringList>{{"windowsize", "123", "800", "600"}, {"windowsize", "456", "800", "600"}};
        QTest::newRow("width 0: move only")
            << two << QByteArray() << false << 10 << 20 << 0 << 600 << true
            << QList<QStringList>{{"windowmove", "123", "10", "20"}, {"windowmove", "456", "10", "20"}};
        // When both steps apply, each window gets move, then size, then activate, in that order.
        QTest::newRow("activate")
            << QByteArray("77\n") << QByteArray() << true << 0 << 0 << 1 << 1 << true
            << QList<QStringList>{{"windowmove", "77", "0", "0"}, {"windowsize", "77", "1", "1"}, {"windowactivate", "77"}};
        // The script fails only the move of window 123, and that window gets nothing more. Window
        // 456 still gets its move and the activation, no resize is made because the width is 0,
        // and the call still returns true.
        QTest::newRow("failed move skips the rest of that window")
            << two << QByteArray("[ \"$1\" = windowmove ] && [ \"$2\" = 123 ] && exit 1") << true << 5 << 5 << 0 << 0
            << true
            << QList<QStringList>{{"windowmove", "123", "5", "5"}, {"windowmove", "456", "5", "5"}, {"windowactivate", "456"}};
        // Lines with anything other than digits are dropped, leaving only 99. With x and y at -1
        // and a size of 0, activation is the only call.
        QTest::newRow("only numeric window ids")
            << QByteArray("12;reboot\n$(x)\n0x1f\n99\n") << QByteArray() << true << -1 << -1 << 0 << 0 << true
            << QList<QStringList>{{"windowactivate", "99"}};
        // When the search finds no window, the call returns false and nothing follows the search.
        QTest::newRow("nothing found") << QByteArray() << QByteArray() << true << 0 << 0 << 10 << 10 << false
                                       << QList<QStringList>();
    }
    void windowPlacement()
    {
        QFETCH(QByteArray, searchOutput);
        QFETCH(QByteArray, shellBefore);
        QFETCH(bool, activate);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, result);
        QFETCH(QList<QStringList>, windowCalls);
        FakeHost host;
        // The canned output is printed for the search only.
        host.addProgram(QStringLiteral("xdotool"), searchOutput, 0,
                        "[ \"$1\" = search ] || { " + (shellBefore.isEmpty() ? QByteArray(":") : shellBefore)
                            + "; exit 0; }");
        QCOMPARE(ProcessHandling::setMainWindowPosition(4242, activate, false, x, y, width, height), result);
        QList<QStringList> calls = host.calls(QStringLiteral("xdotool"));
        QVERIFY(!calls.isEmpty());
        // The first call is always the search by pid with these fixed options; the remaining calls
        // are compared in order.
        QCOMPARE(calls.takeFirst(), (QStringList{"search", "--any", "--pid", "4242", "--name", "dummy"}));
        QCOMPARE(calls, windowCalls);
    }

    void windowPlacementWithoutXdotool()
    {
        FakeHost host; // no fake xdotool: the program cannot start
        // If xdotool cannot be started, the result is false as well.
        QVERIFY(!ProcessHandling::setMainWindowPosition(4242, true, false, 0, 0, 10, 10));
    }
};

VQ_TEST_MAIN(TestProcessHandling)
#include "tst_processhandling.moc"
