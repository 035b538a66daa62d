/*
 * Unit tests for the environment, string, file and ownership helpers, each slot driving one helper
 * against real process state: environment variables, the working directory and temporary directory
 * trees holding symlinks. Data-driven slots pair a _data table with a slot that builds the
 * situation a row describes, calls the helper and compares the result. Every symlink test builds
 * its tree under a fresh QTemporaryDir, so rows never see each other's links. The ownership rows
 * need root and skip otherwise, and a watcher thread checks that switching the current-version
 * link never leaves a moment without it.
 */
#include "system/environmenthandling.h"
#include "system/filehandling.h"
#include "system/stringops.h"
#include "system/systemspecifics.h"

#include "vqtest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// Converts to the std::string the helpers take, using Qt's UTF-8 conversion.
std::string s(const QString &text)
{
    return text.toStdString();
}

// Creates the link with the target exactly as given, so a relative target stays relative; true
// only when symlink succeeds.
bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(target.toUtf8().constData(), link.toUtf8().constData()) == 0;
}

// readlink does not append a terminator, so its returned length bounds the string; a failed read
// gives an empty QString, and a target longer than the 1024-byte buffer comes back cut short.
QString linkTarget(const QString &link)
{
    char buffer[1024];
    const ssize_t n = ::readlink(link.toUtf8().constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QString::fromUtf8(buffer, n);
}

// Reads the entry itself, not what a link leads to, so owner checks on a link see the link's own
// owner. The lstat result is ignored: for a missing path the zero-initialised struct comes back,
// reading as uid and gid 0.
struct stat lstatOf(const QString &path)
{
    struct stat info {};
    ::lstat(path.toUtf8().constData(), &info);
    return info;
}

} // namespace

// QTest runs each private slot as a test function in declaration order, and a slot named X_data
// supplies the rows for slot X.
class TestSystemHelpers : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the variable's state before the call, whether to prepend or append, the added
    // value and the expected state afterwards. Parts join with ':', an unset or empty variable
    // takes the value alone, an empty value changes nothing and leaves an unset variable unset,
    // and a duplicate part is added again rather than skipped.
    void listVariables_data()
    {
        QTest::addColumn<bool>("isSet");
        QTest::addColumn<QString>("present");
        QTest::addColumn<bool>("prepend");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expectSet");
        QTest::addColumn<QString>("expected");
        QTest::newRow("prepend") << true << "/usr/bin" << true << "/opt/x/bin" << true << "/opt/x/bin:/usr/bin";
        QTest::newRow("append") << true << "/usr/bin" << false << "/opt/x/bin" << true << "/usr/bin:/opt/x/bin";
        QTest::newRow("prepend to unset") << false << "" << true << "/opt/x/bin" << true << "/opt/x/bin";
        QTest::newRow("prepend to empty") << true << "" << true << "/opt/x/bin" << true << "/opt/x/bin";
        QTest::newRow("append to unset") << false << "" << false << "/opt/x/bin" << true << "/opt/x/bin";
        QTest::newRow("empty value leaves unset") << false << "" << true << "" << false << "";
        QTest::newRow("empty value appended") << true << "/usr/bin" << false << "" << true << "/usr/bin";
        QTest::newRow("added twice") << true << "/opt/x/bin" << true << "/opt/x/bin" << true << "/opt/x/bin:/opt/x/bin";
    }

    void listVariables()
    {
        QFETCH(bool, isSet);
        QFETCH(QString, present);
        QFETCH(bool, prepend);
        QFETCH(QString, value);
        QFETCH(bool, expectSet);
        QFETCH(QString, expected);
        const char *name = "VQ_TEST_LIST";
        // The variable is set or unset first so each row starts from its own state, not from what
        // the previous row left.
        if (isSet)
            qputenv(name, present.toUtf8());
        else
            qunsetenv(name);
        if (prepend)
            EnvironmentHandling::prepend(name, s(value));
        else
            EnvironmentHandling::append(name, s(value));
        // Checked apart from the text because get is expected to return an empty string for an
        // unset variable too, as the "empty value leaves unset" row shows.
        QCOMPARE(qEnvironmentVariableIsSet(name), expectSet);
        QCOMPARE(QString::fromStdString(EnvironmentHandling::get(name)), expected);
    }

    void environmentKeys()
    {
        QCOMPARE(EnvironmentHandling::getKey(EnvironmentHandling::ToolVersion), std::string("VQ_TOOL_VERSION"));
        QCOMPARE(EnvironmentHandling::getKey(EnvironmentHandling::FrameworkVersion), std::string("VQ_FW_VERSION"));
        // A key value with no name mapped to it is expected to give an empty string.
        QCOMPARE(EnvironmentHandling::getKey(static_cast<EnvironmentHandling::VQKeys>(2)), std::string());
        EnvironmentHandling::set("VQ_TEST_SET", "one");
        // The second set overwrites the first.
        EnvironmentHandling::set("VQ_TEST_SET", "two");
        QCOMPARE(EnvironmentHandling::get("VQ_TEST_SET"), std::string("two"));
        qunsetenv("VQ_TEST_SET");
        // After unsetting, get is expected to return an empty string, the same as for an empty
        // value.
        QCOMPARE(EnvironmentHandling::get("VQ_TEST_SET"), std::string());
    }

    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("fields");
        // Empty fields before, between and after separators are dropped, so "/a//b/" gives two
        // fields and a text of only separators gives none.
        QTest::newRow("separators everywhere") << "/a//b/" << QStringList{"a", "b"};
        QTest::newRow("no separator") << "abc" << QStringList{"abc"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("only separators") << "///" << QStringList{};
    }

    void split()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, fields);
        // Seeded with one entry so the comparison shows that split appends to the vector rather
        // than clearing it.
        std::vector<std::string> out{"kept"};
        StringOps::split(s(text), '/', out);
        QStringList actual;
        for (const std::string &field : out)
            actual << QString::fromStdString(field);
        QCOMPARE(actual, QStringList{"kept"} + fields);
    }

    void isValidCurrent_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("version");
        // Expected codes: 3 when nothing is at the link path, 2 for a plain directory there, 0 for
        // a link to an existing directory, 1 for a link to a removed version or to a file.
        // "unchanged" shows the out-parameter is left alone for codes 2 and 3; otherwise it
        // receives the target's last name, such as "0.9" or "afile".
        QTest::newRow("missing") << "missing" << 3 << "unchanged";
        QTest::newRow("plain directory") << "dir" << 2 << "unchanged";
        QTest::newRow("link to version") << "link" << 0 << "1.0";
        QTest::newRow("link to removed version") << "dangling" << 1 << "0.9";
        QTest::newRow("relative link") << "relative" << 0 << "1.0";
        QTest::newRow("relative link to removed version") << "relative-dangling" << 1 << "0.9";
        QTest::newRow("link to file") << "file" << 1 << "afile";
    }

    // A relative link target names a directory beside the link, whatever the
    // working directory of the process is.
    void isValidCurrent()
    {
        QFETCH(QString, setup);
        QFETCH(int, code);
        QFETCH(QString, version);
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.path() + "/1.0"));
        // A regular file beside the version directory, for the row whose link points at a file.
        QFile(root.path() + "/afile").open(QIODevice::WriteOnly);
        const QString link = root.path() + "/current";
        if (setup == "dir")
            QVERIFY(QDir().mkpath(link));
        else if (setup == "link")
            QVERIFY(makeLink(root.path() + "/1.0", link));
        else if (setup == "dangling")
            QVERIFY(makeLink(root.path() + "/0.9", link));
        else if (setup == "relative")
            QVERIFY(makeLink("1.0", link));
        else if (setup == "relative-dangling")
            QVERIFY(makeLink("0.9", link));
        else if (setup == "file")
            QVERIFY(makeLink(root.path() + "/afile", link));

        // The working directory holds a decoy "1.0" only for the relative cases.
        QTemporaryDir elsewhere;
        // A "0.9" directory in the working directory means a helper resolving the relative "0.9"
        // link against the working directory, not the link's own directory, would find it and
        // return 0 instead of 1.
        QVERIFY(QDir().mkpath(elsewhere.path() + "/0.9"));
        const QString savedCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));

        std::string found = "unchanged";
        const int result = FileHandling::isValidCurrent(s(link), found, s(root.path()));
        // Restored before the comparisons, since a failing QCOMPARE returns at once and would
        // otherwise leave the process inside a temporary directory that is about to be removed.
        QDir::setCurrent(savedCwd);
        QCOMPARE(result, code);
        QCOMPARE(QString::fromStdString(found), version);
    }

    void getCurrent_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("link") << "link" << "1.0";
        // A link to a link is expected to resolve to the last name, "1.0", not the intermediate
        // "latest"; a plain directory, a missing path and a dangling link give an empty string.
        QTest::newRow("chain ends at real name") << "chain" << "1.0";
        QTest::newRow("plain directory") << "dir" << "";
        QTest::newRow("missing") << "missing" << "";
        QTest::newRow("dangling") << "dangling" << "";
    }

    void getCurrent()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.path() + "/1.0"));
        const QString link = root.path() + "/current";
        if (setup == "link")
            QVERIFY(makeLink(root.path() + "/1.0", link));
        else if (setup == "chain") {
            QVERIFY(makeLink(root.path() + "/1.0", root.path() + "/latest"));
            QVERIFY(makeLink(root.path() + "/latest", link));
        } else if (setup == "dir")
            QVERIFY(QDir().mkpath(link));
        else if (setup == "dangling")
            QVERIFY(makeLink(root.path() + "/0.9", link));
        QCOMPARE(QString::fromStdString(FileHandling::getCurrent(s(link))), expected);
    }

    void setCurrent_data()
    {
        QTest::addColumn<QString>("before"); // none | link | dir
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("target"); // link target afterwards, relative to root
        // The target is compared with root.path() plus this suffix, so the link is expected to
        // hold an absolute target. Code 1 means the version is missing and the old link stays;
        // code 3 means a real directory occupies the link path and is left as it is.
        QTest::newRow("new link") << "none" << "2.0" << 0 << "/2.0";
        QTest::newRow("switch link") << "link" << "2.0" << 0 << "/2.0";
        QTest::newRow("missing version keeps old link") << "link" << "3.0" << 1 << "/1.0";
        QTest::newRow("directory in the way") << "dir" << "2.0" << 3 << "";
    }

    void setCurrent()
    {
        QFETCH(QString, before);
        QFETCH(QString, version);
        QFETCH(int, code);
        QFETCH(QString, target);
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.path() + "/1.0"));
        QVERIFY(QDir().mkpath(root.path() + "/2.0"));
        const QString link = root.path() + "/current";
        if (before == "link")
            QVERIFY(makeLink(root.path() + "/1.0", link));
        else if (before == "dir")
            QVERIFY(QDir().mkpath(link));

        std::string v = s(version);
        // The version goes in as a non-const std::string; on success it is expected to read back
        // unchanged.
        QCOMPARE(FileHandling::setCurrent(s(link), v, s(root.path())), code);
        if (target.isEmpty())
            QVERIFY(!FileHandling::isSymLink(s(link)));
        else
            QCOMPARE(linkTarget(link), root.path() + target);
        if (code == 0)
            QCOMPARE(QString::fromStdString(v), version);
        // No temporary link is left behind.
        QStringList entries = QDir(root.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        entries.sort();
        QCOMPARE(entries, QStringList({"1.0", "2.0", "current"}));
    }

    // While the link is switched, "current" exists at every moment.
    void setCurrentNeverRemovesLink()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.path() + "/1.0"));
        QVERIFY(QDir().mkpath(root.path() + "/2.0"));
        const std::string link = s(root.path() + "/current");
        QVERIFY(makeLink(root.path() + "/1.0", root.path() + "/current"));

        // Shared by the test thread and the watcher, so both are atomics; the watcher counts every
        // moment lstat cannot find the link path.
        std::atomic<bool> stop{false};
        std::atomic<int> missing{0};
        std::thread watcher([&] {
            while (!stop) {
                struct stat info;
                if (::lstat(link.c_str(), &info) != 0)
                    ++missing;
            }
        });
        // i=0 asks for "2.0", i=1 for "1.0" and so on, so starting from the link to "1.0" every
        // call is a real switch, giving the watcher 300 chances to see a gap.
        for (int i = 0; i < 300; ++i) {
            std::string version = i % 2 ? "1.0" : "2.0";
            QCOMPARE(FileHandling::setCurrent(link, version, s(root.path())), 0);
        }
        stop = true;
        // Joined before the count is read so every check of the watcher has finished.
        watcher.join();
        QCOMPARE(missing.load(), 0);
    }

    void pathChecks()
    {
        QTemporaryDir root;
        const QString file = root.path() + "/f";
        QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        QVERIFY(FileHandling::fileExists(s(file)));
        QVERIFY(!FileHandling::directoryExists(s(file)));
        QVERIFY(FileHandling::directoryExists(s(root.path())));
        QVERIFY(!FileHandling::isSymLink(s(file)));
        QVERIFY(makeLink(file, root.path() + "/l"));
        QVERIFY(FileHandling::isSymLink(s(root.path() + "/l")));
        // The mode overload is expected to look at the file type bits of a POSIX st_mode: the
        // symbolic-link type is accepted and the regular-file type refused.
        QVERIFY(FileHandling::isSymLink(0120777u));
        QVERIFY(!FileHandling::isSymLink(0100644u));
        // The target is expected as a canonical path, hence the comparison with Qt's canonical
        // form of the file; a missing path yields an empty string.
        QCOMPARE(QString::fromStdString(FileHandling::getSymlinkTarget(s(root.path() + "/l"))),
                 QFileInfo(file).canonicalFilePath());
        QCOMPARE(FileHandling::getSymlinkTarget(s(root.path() + "/nothing")), std::string());
        QVERIFY(FileHandling::removeFile(s(file)));
        // The file is already gone, so the second removal is expected to report failure.
        QVERIFY(!FileHandling::removeFile(s(file)));
        QCOMPARE(QString::fromStdString(FileHandling::getApplicationFilePath()),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    }

    void rootPrivileges()
    {
        // Compared with the real user id, so the test holds whether or not it runs as root.
        QCOMPARE(SystemSpecifics::hasRootPriviliges(), ::getuid() == 0);
    }

    // The link the ownership functions meet on the way to a path: who owns it,
    // which directory holds it and where in the path it stands. The box user is
    // never handed anything through a link it could have placed (one it owns, or
    // one in a directory it can write). A link root placed where the box user
    // cannot write leads to a directory; in place of a file it changes itself.
    void chownThroughLinks_data()
    {
        QTest::addColumn<QString>("function"); // "user" or "system"
        QTest::addColumn<QString>("holder");   // the link's directory: "none" (no link), "root", "box", "open", "group"
        QTest::addColumn<uint>("linkOwner");
        QTest::addColumn<QString>("route");    // "last", "last/" or "on the way"
        QTest::addColumn<QString>("target");   // "dir", "file" or "nothing"
        QTest::addColumn<QString>("changes");  // "object", "link" or "nothing" (refused)
        // Owner 1000 is the id the row names call the box user's. Rows with holder "none" reach
        // the object without any link and expect it changed; refused rows leave both the object
        // and the link as they were.
        QTest::newRow("a directory, with /") << "user" << "none" << 0u << "last/" << "dir" << "object";
        QTest::newRow("a file") << "user" << "none" << 0u << "last" << "file" << "object";
        QTest::newRow("box user's link") << "user" << "root" << 1000u << "last" << "dir" << "nothing";
        QTest::newRow("box user's link, with /") << "user" << "root" << 1000u << "last/" << "dir" << "nothing";
        QTest::newRow("box user's link on the way") << "user" << "root" << 1000u << "on the way" << "dir" << "nothing";
        QTest::newRow("box user's link to a file") << "user" << "root" << 1000u << "last" << "file" << "nothing";
        QTest::newRow("root's link in the box user's directory") << "user" << "box" << 0u << "last" << "dir" << "nothing";
        QTest::newRow("root's link in the box user's directory, with /")
            << "user" << "box" << 0u << "last/" << "dir" << "nothing";
        QTest::newRow("root's link in a directory anyone may write, with /")
            << "user" << "open" << 0u << "last/" << "dir" << "nothing";
        QTest::newRow("root's link in a directory the box user's group may write, with /")
            << "user" << "group" << 0u << "last/" << "dir" << "nothing";
        QTest::newRow("root's link in root's directory") << "user" << "root" << 0u << "last" << "dir" << "object";
        QTest::newRow("root's link in root's directory, with /") << "user" << "root" << 0u << "last/" << "dir" << "object";
        QTest::newRow("root's link in root's directory, on the way")
            << "user" << "root" << 0u << "on the way" << "dir" << "object";
        // For root's link in root's directory that leads to something other than a directory, the
        // link itself is expected to change owner while the file keeps its own; a link to nothing
        // is still changed.
        QTest::newRow("root's link to a file") << "user" << "root" << 0u << "last" << "file" << "link";
        QTest::newRow("root's link to nothing") << "user" << "root" << 0u << "last" << "nothing" << "link";
        QTest::newRow("to root, a file") << "system" << "none" << 0u << "last" << "file" << "object";
        QTest::newRow("to root, box user's link, with /") << "system" << "root" << 1000u << "last/" << "dir" << "nothing";
        QTest::newRow("to root, root's link in root's directory, with /")
            << "system" << "root" << 0u << "last/" << "dir" << "object";
    }
    void chownThroughLinks()
    {
        QFETCH(QString, function);
        QFETCH(QString, holder);
        QFETCH(uint, linkOwner);
        QFETCH(QString, route);
        QFETCH(QString, target);
        QFETCH(QString, changes);
        // lchown to another user needs root, so the rows only run as root.
        if (::getuid() != 0)
            QSKIP("ownership changes need root");
        QTemporaryDir root;
        // What the path leads to: a directory with a subdirectory "inner", or a file.
        const QString outside = root.path() + "/outside/target";
        // Built as a directory with "inner" first, then removed for the file and nothing cases, so
        // one setup serves all three targets.
        QVERIFY(QDir().mkpath(outside + "/inner"));
        if (target != "dir")
            QVERIFY(QDir(outside).removeRecursively());
        if (target == "file")
            QVERIFY(QFile(outside).open(QIODevice::WriteOnly));
        // For "on the way" the object whose owner changes is "inner", reached through the link in
        // the middle of the path.
        const QString object = route == "on the way" ? outside + "/inner" : outside;
        // chownToUser is expected to move ownership from 0 to 1000 and chownToSystem the reverse,
        // so the object starts at the opposite id; owner and group always use the same id.
        const uid_t before = function == "user" ? 0 : 1000;
        const uid_t after = function == "user" ? 1000 : 0;
        // With target "nothing" there is no object to own.
        if (target != "nothing")
            QCOMPARE(::lchown(object.toUtf8().constData(), before, before), 0);

        QString path = object;
        const QString link = root.path() + "/holder/link";
        if (holder != "none") {
            const QString dir = root.path() + "/holder";
            QVERIFY(QDir().mkdir(dir));
            // Example: holder "group" gives a root-owned directory with group 1000 and mode 0775,
            // which the box user can write through its group; "box" owns the directory itself, and
            // "root" is 0:0 with 0755, writable by root only.
            const uid_t dirOwner = holder == "box" ? 1000 : 0;
            const gid_t dirGroup = holder == "root" ? 0 : 1000;
            QCOMPARE(::chown(dir.toUtf8().constData(), dirOwner, dirGroup), 0);
            const mode_t mode = holder == "open" ? 0777 : holder == "group" ? 0775 : 0755;
            QCOMPARE(::chmod(dir.toUtf8().constData(), mode), 0);
            // The relative target is resolved from the holder directory and leads to
            // root/outside/target.
            QVERIFY(makeLink("../outside/target", link));
            // lchown sets the owner of the link itself, not of what it leads to.
            QCOMPARE(::lchown(link.toUtf8().constData(), linkOwner, linkOwner), 0);
            path = route == "on the way" ? link + "/inner" : link;
        }
        // A trailing slash makes the path resolve through a final link to its target, which the
        // "with /" rows check apart from the bare link.
        if (route == "last/")
            path += "/";

        // A refused row must log exactly this warning; every other row fails on any warning at
        // all, so a refusal never passes silently and an allowed change never warns.
        if (changes == "nothing") {
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable("Not changing the owner of " + path
                                            + ": a link on its way could have been placed by the box user"));
        } else {
            QTest::failOnWarning(QRegularExpression("."));
        }
        if (function == "user")
            SystemSpecifics::chownToUser(path);
        else
            SystemSpecifics::chownToSystem(path);

        if (target != "nothing") {
            // Example: in "root's link to a file" the file starts at 0:0 and is expected to stay
            // there, while the link moves from 0 to 1000.
            QCOMPARE(lstatOf(object).st_uid, changes == "object" ? after : before);
            QCOMPARE(lstatOf(object).st_gid, gid_t(changes == "object" ? after : before));
        }
        if (holder != "none") {
            // The link keeps its owner unless the row expects the link itself to change.
            const uid_t linkNow = changes == "link" ? after : uid_t(linkOwner);
            QCOMPARE(lstatOf(link).st_uid, linkNow);
            QCOMPARE(lstatOf(link).st_gid, gid_t(linkNow));
        }
    }

    void chownFailureIsLogged()
    {
        // The process id in the name makes a path that already exists unlikely.
        const QString missing = QDir::tempPath() + "/vq-does-not-exist-" + QString::number(::getpid());
        // chownToSystem is expected to log this critical message even when not run as root;
        // chownToUser is only exercised as root.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("Failed to run chown on file: " + missing));
        SystemSpecifics::chownToSystem(missing);
        if (::getuid() == 0) {
            QTest::ignoreMessage(QtCriticalMsg, qPrintable("Failed to run chown on file: " + missing));
            SystemSpecifics::chownToUser(missing);
        }
    }
};

VQ_TEST_MAIN(TestSystemHelpers)
#include "tst_systemhelpers.moc"
