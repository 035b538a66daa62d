/*
 * Tests MiscCommon's directory, disk, memory and copy helpers against temporary trees. Several
 * slots point VQ_DATA_ROOT at a temporary directory and restore it once the call under test has
 * returned. Ownership checks run only when the test itself runs as root; in that case the helpers
 * are expected to hand directories to user and group 1000. The local helpers build expected values
 * independently: tree lists a folder and shows links by their text, ownerOf and setOwner act on a
 * link itself, and data prefixes the temporary data root.
 */
#include "vqtest.h"

#include "config/pathbuilder.h"
#include "fakehost.h"
#include "system/misccommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The text a symbolic link holds.
QString linkText(const QString &path)
{
    char buffer[4096];
    // readlink does not end the text with a NUL, so the returned size bounds it; on failure an
    // empty string is returned.
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof(buffer));
    return size < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(size)));
}

// Every entry below dir as "relative path" or "relative path -> link text".
QStringList tree(const QString &dir)
{
    QStringList entries;
    const QFileInfoList infos = QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                        | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : infos) {
        // Links are checked first because isDir follows a link; this way a link to a folder is
        // listed by its text and never descended into.
        if (info.isSymLink()) {
            entries << info.fileName() + " -> " + linkText(info.filePath());
        } else if (info.isDir()) {
            entries << info.fileName() + "/";
            // Inner entries are prefixed with their folder, so each line stays relative to dir.
            for (const QString &inner : tree(info.filePath()))
                entries << info.fileName() + "/" + inner;
        } else {
            entries << info.fileName();
        }
    }
    return entries;
}

// Which messages and owners to expect depends on who runs the test, not on
// what the code under test thinks of it.
bool isRoot()
{
    return ::getuid() == 0;
}

uint ownerOf(const QString &path)
{
    struct stat info {};
    // lstat reports the link itself, not its target; a missing path gives uint(-1), which no
    // expected owner equals.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uint(-1);
}

// Owner and group of path itself, a link included.
bool setOwner(const QString &path, uid_t owner)
{
    return ::lchown(QFile::encodeName(path).constData(), owner, owner) == 0;
}

// relative is appended as it is, so it starts with a slash wherever a subfolder is meant.
QString data(const QString &relative)
{
    return vqtest::TempRoots::instance()->dataRoot() + relative;
}

} // namespace

class TestDirectories : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Messages stay with the test framework: the logger would take them
        // over the first time its level is asked.
        qputenv("VQ_DISABLE_LOGGER", "1");
    }

    void checkAndCreateDirectories()
    {
        QVERIFY(MiscCommon::checkAndCreateDirectories("vqTool"));
        const QString install = vqtest::TempRoots::instance()->installRoot();
        // Twenty-one folders under the data and install roots, each of which must exist and be
        // writable after one call.
        const QStringList expected{
            data(""),          install + "/cache/",   data("/media/"),        data("/media/thumbnails/"),
            data("/media/media/"), data("/media/zub/"), data("/playtimes/"),  data("/ps/"),
            data("/logs/"),    data("/logs/vqTool/"),  data("/db/"),           data("/updates/"),
            data("/tmp/"),     data("/ini/"),          install + "/presets/", install + "/screencontroller_presets",
            data("/keys/"),    data("/screenconfigs"), data("/qmladdons/"),    data("/addons/"),
            install + "/addonConfigs/"};
        for (const QString &directory : expected) {
            const QFileInfo info(directory);
            QVERIFY2(info.isDir(), qPrintable(directory));
            QVERIFY2(info.isWritable(), qPrintable(directory));
            // As root, each folder must belong to user and group 1000.
            if (isRoot()) {
                QCOMPARE(info.ownerId(), 1000u);
                QCOMPARE(info.groupId(), 1000u);
            }
        }
    }

    void stopsAtTheFirstFailure()
    {
        QTemporaryDir dir;
        const QByteArray saved = qgetenv("VQ_DATA_ROOT");
        qputenv("VQ_DATA_ROOT", QFile::encodeName(dir.path() + "/data"));
        // A regular file named playtimes blocks that folder. Creation follows the order of the
        // list above, so media/zub, which comes before it, exists, while ps and logs, which come
        // after it, are never made.
        writeFile(dir.path() + "/data/playtimes", "a file in the way");
        // "playtimes/" names no directory and cannot be made; only root is told why.
        const QString playtimes = QRegularExpression::escape(dir.path() + "/data/playtimes/");
        if (isRoot())
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Cannot create directory ' " + playtimes + " ': "));
        else
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^Cannot create directory ' " + playtimes
                                                    + " '. Exiting and hoping for elevated tool to do that.$"));
        const bool created = MiscCommon::checkAndCreateDirectories("vqTool");
        // The variable is restored before any check, so a failing check cannot leave later slots
        // on the temporary root.
        qputenv("VQ_DATA_ROOT", saved);
        QVERIFY(!created);
        QVERIFY(QFileInfo(dir.path() + "/data/media/zub").isDir());
        QVERIFY(!QFileInfo::exists(dir.path() + "/data/ps"));
        QVERIFY(!QFileInfo::exists(dir.path() + "/data/logs"));
    }

    void checkOrCreateDir_data()
    {
        QTest::addColumn<QString>("existing"); // "none", "file", "rootdir"
        QTest::addColumn<bool>("forUser");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<uint>("owner"); // as root
        // The owner column is checked only as root: a folder made for the user goes to 1000, one
        // made for the system stays 0, and a blocking file keeps root's ownership.
        QTest::newRow("missing, for the user") << "none" << true << true << 1000u;
        QTest::newRow("missing, for the system") << "none" << false << true << 0u;
        QTest::newRow("a file, for the user") << "file" << true << false << 0u;
        QTest::newRow("a file, for the system") << "file" << false << false << 0u;
        QTest::newRow("root's directory, for the user") << "rootdir" << true << true << 1000u;
        QTest::newRow("root's directory, for the system") << "rootdir" << false << true << 0u;
    }
    void checkOrCreateDir()
    {
        QFETCH(QString, existing);
        QFETCH(bool, forUser);
        QFETCH(bool, expected);
        QFETCH(uint, owner);
        QTemporaryDir dir;
        const QString path = dir.path() + "/parent/target";
        if (existing == "file") {
            writeFile(path, "x");
            QTest::ignoreMessage(QtCriticalMsg, qPrintable("Cannot create directory '" + path
                                                           + "'. There is a file with this name."));
        } else if (existing == "rootdir") {
            QVERIFY(QDir().mkpath(path));
        }
        QCOMPARE(MiscCommon::checkOrCreateDir(path, forUser), expected);
        // The return value is checked before this point, so non-root runs still cover it.
        if (!isRoot())
            QSKIP("owners are checked only when the test runs as root");
        QCOMPARE(QFileInfo(path).ownerId(), owner);
        // Only the target changes owner; its parent, made on the way, stays root's.
        QCOMPARE(QFileInfo(dir.path() + "/parent").ownerId(), 0u);
    }

    // A box user who owns the data root puts a link to a directory of root's in
    // place of a data directory: the next run as root must not hand that over,
    // and stops there.
    void plantedLinkIsNotHandedOver()
    {
        if (!isRoot())
            QSKIP("handing directories to the box user happens only as root");
        QTemporaryDir dir;
        const QString dataRoot = dir.path() + "/data";
        const QString system = dir.path() + "/etc";
        QVERIFY(QDir().mkpath(dataRoot));
        QVERIFY(QDir().mkpath(system));
        QVERIFY(setOwner(dataRoot, 1000));
        QVERIFY(QFile::link(system, dataRoot + "/media"));
        // lchown on the link makes the box user own the link itself, while the etc folder it leads
        // to stays root's.
        QVERIFY(setOwner(dataRoot + "/media", 1000));

        const QByteArray saved = qgetenv("VQ_DATA_ROOT");
        qputenv("VQ_DATA_ROOT", QFile::encodeName(dataRoot));
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Not changing the owner of " + dataRoot + "/media/"
                                                      + ": a link on its way could have been placed by the box user"));
        const bool created = MiscCommon::checkAndCreateDirectories("vqTool");
        qputenv("VQ_DATA_ROOT", saved);
        QVERIFY(!created);
        // The link target keeps its owner and gets no thumbnails folder, and nothing after media,
        // such as playtimes, is made.
        QCOMPARE(ownerOf(system), 0u);
        QVERIFY(!QFileInfo::exists(system + "/thumbnails"));
        QVERIFY(!QFileInfo::exists(dataRoot + "/playtimes"));
    }

    // A directory reached through a link: what the link leads to gets the owner
    // when root placed the link where the box user cannot write, and never
    // otherwise; the result says which.
    void checkOrCreateDirThroughLinks_data()
    {
        QTest::addColumn<uint>("linkOwner");
        QTest::addColumn<QString>("path"); // below the link
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("expected");
        QTest::newRow("root's link (outside storage)") << 0u << "" << true << true;
        QTest::newRow("root's link, with /") << 0u << "/" << true << true;
        // When the path goes past the link to a folder that does not exist yet, that folder is
        // created behind the link, under storage.
        QTest::newRow("root's link, a new directory behind it") << 0u << "/new/" << false << true;
        QTest::newRow("box user's link") << 1000u << "" << true << false;
        QTest::newRow("box user's link, with /") << 1000u << "/" << true << false;
        QTest::newRow("box user's link, a new directory behind it") << 1000u << "/new/" << false << false;
    }
    void checkOrCreateDirThroughLinks()
    {
        QFETCH(uint, linkOwner);
        QFETCH(QString, path);
        QFETCH(bool, existing);
        QFETCH(bool, expected);
        if (!isRoot())
            QSKIP("handing directories to the box user happens only as root");
        QTemporaryDir dir;
        const QString storage = dir.path() + "/storage/data";
        QVERIFY(QDir().mkpath(storage));
        const QString link = dir.path() + "/box/data";
        // box is made by root, so only the link's own owner, set below, decides whether the box
        // user could have placed it.
        QVERIFY(QDir().mkpath(dir.path() + "/box"));
        QVERIFY(QFile::link(storage, link));
        QVERIFY(setOwner(link, linkOwner));
        const QString object = storage + (existing ? QString() : "/new");

        // A refused handover logs a warning that names the path as given, the link plus the row's
        // suffix.
        if (!expected) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable("Not changing the owner of " + link + path
                                                          + ": a link on its way could have been placed by the box user"));
        }
        QCOMPARE(MiscCommon::checkOrCreateDir(link + path, true), expected);
        // With a box user's link the call fails, yet the new folder in the last row exists and
        // belongs to root, so its owner is 0 rather than missing; the link's own owner never
        // changes.
        QCOMPARE(ownerOf(object), expected ? 1000u : 0u);
        QCOMPARE(ownerOf(link), linkOwner);
    }

    void setQSettingsPaths()
    {
        MiscCommon::setQSettingsPaths();
        QSettings user(QSettings::IniFormat, QSettings::UserScope, "box");
        QSettings system(QSettings::IniFormat, QSettings::SystemScope, "common");
        // User scope resolves to the ini folder below the data root, system scope to presets below
        // the install root.
        QCOMPARE(user.fileName(), data("/ini/box.ini"));
        QCOMPARE(system.fileName(), vqtest::TempRoots::instance()->installRoot() + "/presets/common.ini");
    }

    void diskFigures()
    {
        QVERIFY(!MiscCommon::getDataMountpoint().isEmpty());
        const qint64 total = MiscCommon::getTotalDiskSizeMb();
        QVERIFY(total > 0);
        QVERIFY(MiscCommon::getFreeDiskSizeMb() <= total);
        QVERIFY(MiscCommon::getUsedDiskSizeMb() <= total);

        const QByteArray saved = qgetenv("VQ_DATA_ROOT");
        // With a data root that does not exist, the mountpoint is empty and all three disk figures
        // are 0.
        qputenv("VQ_DATA_ROOT", QFile::encodeName(vqtest::TempRoots::instance()->root() + "/no/such/root"));
        const QString mountpoint = MiscCommon::getDataMountpoint();
        const qint64 free = MiscCommon::getFreeDiskSizeMb();
        const qint64 used = MiscCommon::getUsedDiskSizeMb();
        const qint64 missingTotal = MiscCommon::getTotalDiskSizeMb();
        qputenv("VQ_DATA_ROOT", saved);
        QCOMPARE(mountpoint, QString());
        QCOMPARE(free, 0);
        QCOMPARE(used, 0);
        QCOMPARE(missingTotal, 0);
    }

    void memoryFigures_data()
    {
        QTest::addColumn<QByteArray>("meminfo");
        QTest::addColumn<QList<quint64>>("figures"); // free, used, total RAM, then swap
        // Figures are kB divided by 1024, rounded down: 2048000 kB gives a total of 2000,
        // MemAvailable 1024000 kB gives 1000 free, and used is total minus free; the MemFree line
        // is not what free reports.
        QTest::newRow("whole mebibytes")
            << QByteArray("MemTotal:        2048000 kB\nMemFree:  10 kB\nMemAvailable:    1024000 kB\n"
                          "SwapTotal:       1048576 kB\nSwapFree:         524288 kB\n")
            << QList<quint64>{1000, 1000, 2000, 512, 512, 1024};
        // 2049023 / 1024 is 2000.99, kept as 2000; 1023 kB of swap is below one MiB, so every swap
        // figure is 0.
        QTest::newRow("remainders dropped")
            << QByteArray("MemTotal: 2049023 kB\nMemAvailable: 1025023 kB\nSwapTotal: 1023 kB\nSwapFree: 0 kB\n")
            << QList<quint64>{1000, 1000, 2000, 0, 0, 0};
        // Without MemTotal or SwapTotal the totals are 0, and used is 0 instead of wrapping below
        // zero in an unsigned value; 2048 kB of free swap is 2 MiB.
        QTest::newRow("no total lines: used is 0, not wrapped")
            << QByteArray("MemAvailable: 1024000 kB\nSwapFree: 2048 kB\n") << QList<quint64>{1000, 0, 0, 2, 0, 0};
    }
    void memoryFigures()
    {
        QFETCH(QByteArray, meminfo);
        QFETCH(QList<quint64>, figures);
        FakeHost host;
        QVERIFY(host.writeFile("/proc/meminfo", meminfo));
        const QList<quint64> actual{MiscCommon::getFreeRamMb(),           MiscCommon::getUsedRamMb(),
                                    MiscCommon::getTotalRamMb(),          MiscCommon::getFreeVirtualMemoryMb(),
                                    MiscCommon::getUsedVirtualMemoryMb(), MiscCommon::getTotalVirtualMemoryMb()};
        QCOMPARE(actual, figures);
    }

    void cleanDir()
    {
        QTemporaryDir tmp;
        const QString d = tmp.path() + "/clean";
        writeFile(d + "/file", "x");
        writeFile(d + "/.hidden", "x");
        writeFile(d + "/sub/a", "x");
        writeFile(d + "/sub/.b", "x");
        writeFile(d + "/.cache/kept", "x");
        writeFile(tmp.path() + "/outside/target", "x");
        // One link leads to a folder and one to a file, both outside the folder being cleaned.
        QVERIFY(QFile::link(tmp.path() + "/outside", d + "/dirlink"));
        QVERIFY(QFile::link(tmp.path() + "/outside/target", d + "/filelink"));
        QDir dir(d);
        QVERIFY(MiscCommon::cleanDir(dir));
        // Plain files, hidden files, the sub folder and the file link are removed; .cache with its
        // content and the folder link stay.
        QCOMPARE(tree(d), (QStringList{".cache/", ".cache/kept", "dirlink -> " + tmp.path() + "/outside"}));
        // What links pointed to is untouched.
        QCOMPARE(readFile(tmp.path() + "/outside/target"), QByteArray("x"));
    }

    void copyFiles()
    {
        QTemporaryDir tmp;
        const QString d = tmp.path();
        writeFile(d + "/src", "new");
        writeFile(d + "/dst", "old");
        // Without overwrite, an existing target makes the copy fail and keeps its old content;
        // with overwrite, the target is replaced.
        QVERIFY(!MiscCommon::copyRecursively(d + "/src", d + "/dst", false));
        QCOMPARE(readFile(d + "/dst"), QByteArray("old"));
        QVERIFY(MiscCommon::copyRecursively(d + "/src", d + "/dst", true));
        QCOMPARE(readFile(d + "/dst"), QByteArray("new"));
        // A target that does not exist yet needs no overwrite.
        QVERIFY(MiscCommon::copyRecursively(d + "/src", d + "/fresh", false));
        QCOMPARE(readFile(d + "/fresh"), QByteArray("new"));
    }

    void copyTree()
    {
        QTemporaryDir tmp;
        const QString s = tmp.path() + "/x";
        writeFile(s + "/a/file", "f");
        writeFile(s + "/a/.hidden", "h");
        writeFile(s + "/b/deep/c", "c");
        writeFile(tmp.path() + "/elsewhere/e", "e");
        QVERIFY(QFile::link(s + "/a/file", s + "/a/link"));
        QVERIFY(QFile::link(s + "/nowhere", s + "/dangling"));
        QVERIFY(QFile::link(tmp.path() + "/elsewhere", s + "/linkeddir"));
        QVERIFY(QFile::link(s + "/b", s + "/a/twin")); // the same directory twice is no cycle

        QVERIFY(MiscCommon::copyRecursively(s, tmp.path() + "/copy", false));
        // Links to files inside the source become links with relative text that point into the
        // copy, and so does the dangling one. Links to folders are copied as real folders, so
        // linkeddir and twin hold copies of what they lead to.
        QCOMPARE(tree(tmp.path() + "/copy"),
                 (QStringList{"a/", "a/.hidden", "a/file", "a/link -> file", "a/twin/", "a/twin/deep/", "a/twin/deep/c",
                              "b/", "b/deep/", "b/deep/c", "dangling -> nowhere", "linkeddir/", "linkeddir/e"}));

        // Into an existing tree: files already there fail without overwrite ...
        QVERIFY(!MiscCommon::copyRecursively(s, tmp.path() + "/copy", false));
        // ... and are replaced with it, links included.
        QVERIFY(MiscCommon::copyRecursively(s, tmp.path() + "/copy", true));
        // Reading through the copied link gives the content of the copy's a/file.
        QCOMPARE(readFile(tmp.path() + "/copy/a/link"), QByteArray("f"));
    }

    void copyRefusals_data()
    {
        QTest::addColumn<QString>("target"); // relative to the temp dir
        QTest::addColumn<QString>("link");   // "name=target" made inside the source, or empty
        QTest::addColumn<QString>("warning");
        // A missing target parent fails without any warning.
        QTest::newRow("target parent missing") << "missing/copy" << "" << "";
        QTest::newRow("target inside the source") << "x/inner/copy" << "" << "the target lies inside the source";
        QTest::newRow("target is the source") << "x" << "" << "the target lies inside the source";
        // The link text is relative to the link's folder: a/loop=.. makes x/a/loop lead back to x
        // itself.
        QTest::newRow("link back to the source") << "copy" << "a/loop=.." << "reached again through links";
        QTest::newRow("link to itself") << "copy" << "self=." << "reached again through links";
        // up leads from x to holder, which holds the target holder/copy.
        QTest::newRow("link to a directory holding the target")
            << "holder/copy" << "up=../holder" << "the target lies inside the source";
    }
    void copyRefusals()
    {
        QFETCH(QString, target);
        QFETCH(QString, link);
        QFETCH(QString, warning);
        QTemporaryDir tmp;
        const QString s = tmp.path() + "/x";
        writeFile(s + "/a/file", "f");
        QDir().mkpath(s + "/inner");
        QDir().mkpath(tmp.path() + "/holder");
        if (!link.isEmpty()) {
            const QStringList parts = link.split('=');
            QVERIFY(QFile::link(parts.at(1), s + "/" + parts.at(0)));
        }
        const QStringList sourceBefore = tree(s);
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        // Every row must fail, and the source tree must be exactly as before, links included.
        QVERIFY(!MiscCommon::copyRecursively(s, tmp.path() + "/" + target, false));
        QCOMPARE(tree(s), sourceBefore);
    }
};

VQ_TEST_MAIN(TestDirectories)
#include "tst_directories.moc"
