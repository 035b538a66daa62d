/*
 * Exercises MiscCommon's MD5 checksum helpers: the digest of one file, plain or salted with the
 * build salt; the map from relative path to digest over a directory tree; and the checksum file
 * written from that map. Expected values are computed independently with QCryptographicHash or
 * taken from the known digests. A tree holding a sparse file over 100 MiB checks that memory use
 * stays bounded. A write that cannot complete is provoked in a child copy of this test binary
 * whose file size limit is zero, so the parent can check that the old file survived.
 */
#include "vqtest.h"

#include "system/misccommon.h"
#include "vqbuildsettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

#include <sys/resource.h>

namespace {

// Well-known MD5 digests.
const QByteArray kMd5Empty("d41d8cd98f00b204e9800998ecf8427e");
const QByteArray kMd5a("0cc175b9c0f1b6a831c399e269772661");
const QByteArray kMd5abc("900150983cd24fb0d6963f7d28e17f72");

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Peak resident set size of this process so far, in kibibytes.
long peakRssKb()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

class TestChecksums : public QObject
{
    Q_OBJECT
private slots:
    void fileDigest()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("abc");
        writeFile(path, "abc");
        QCOMPARE(MiscCommon::getChecksumForFile(path, false).toHex(), kMd5abc);
        // Salted: the salt is hashed after the bytes, as if appended to the file.
        const QByteArray salted = MiscCommon::getChecksumForFile(path, true);
        QCOMPARE(salted, QCryptographicHash::hash(QByteArray("abc") + VQ_BUILD_CHECKSUM_SALT,
                                                  QCryptographicHash::Md5));
        QVERIFY(salted.toHex() != kMd5abc);
        // A missing file yields an empty digest rather than a failure.
        QCOMPARE(MiscCommon::getChecksumForFile(dir.filePath("missing"), false), QByteArray());
    }

    void directoryMap_data()
    {
        QTest::addColumn<bool>("skipDataFiles");
        QTest::addColumn<QStringList>("keys");
        const QStringList always{"A.bin", "INDEX.JSON", "a.bin", "clip.mp4", "noext", "sub/b.bin",
                                 "sub/deeper/c.bin"};
        // QMap keys come in QString order, upper case before lower, so A.bin and INDEX.JSON
        // precede a.bin; hidden files, hidden folders and all three links are absent from both
        // rows.
        QTest::newRow("all files") << false
                                   << QStringList{"A.bin", "INDEX.JSON", "a.bin", "clip.mp4", "index.json",
                                                  "noext", "notes.txt", "old.md5", "sub/b.bin",
                                                  "sub/deeper/c.bin", "sub/x.log"};
        // With data files skipped, lower-case index.json, notes.txt, old.md5 and sub/x.log drop
        // out while INDEX.JSON stays, so the match is case-sensitive.
        QTest::newRow("data files skipped") << true << always;
    }
    void directoryMap()
    {
        QFETCH(bool, skipDataFiles);
        QFETCH(QStringList, keys);
        QTemporaryDir tmp;
        const QString d = tmp.path();
        // Each file holds its own relative name as content, which gives every file a distinct,
        // predictable digest.
        for (const char *name : {"a.bin", "A.bin", "clip.mp4", "INDEX.JSON", "index.json", "notes.txt", "old.md5",
                                 "noext", "sub/b.bin", "sub/x.log", "sub/deeper/c.bin", ".hidden",
                                 ".hiddendir/inside.bin", "sub/.cache/y.bin"})
            writeFile(d + "/" + name, name);
        QVERIFY(QFile::link(d + "/a.bin", d + "/filelink"));
        QVERIFY(QFile::link(d + "/sub", d + "/dirlink"));
        QVERIFY(QFile::link(d + "/nowhere", d + "/dangling"));

        const QMap<QString, QByteArray> map = MiscCommon::getChecksumsForDirectory(d, false, skipDataFiles);
        QCOMPARE(map.keys(), keys);
        // Since c.bin contains the text sub/deeper/c.bin, its digest is the MD5 of that path
        // string.
        QCOMPARE(map.value("sub/deeper/c.bin"),
                 QCryptographicHash::hash("sub/deeper/c.bin", QCryptographicHash::Md5));
    }

    void missingOrEmptyDirectory()
    {
        QTemporaryDir tmp;
        QVERIFY(MiscCommon::getChecksumsForDirectory(tmp.filePath("missing"), false, false).isEmpty());
        QVERIFY(MiscCommon::getChecksumsForDirectory(tmp.path(), true, true).isEmpty());

        // An empty tree gives an empty checksum file.
        QVERIFY(MiscCommon::writeChecksumFileForDirectory(QDir(tmp.path()), "sums.md5", false, true));
        QCOMPARE(readFile(tmp.filePath("sums.md5")), QByteArray());

        QTest::ignoreMessage(QtCriticalMsg, "Could not write checksum file");
        // Writing into a missing directory fails with a critical message and must not create the
        // directory along the way.
        QVERIFY(!MiscCommon::writeChecksumFileForDirectory(QDir(tmp.filePath("missing")), "sums.md5", false, true));
        QVERIFY(!QFile::exists(tmp.filePath("missing")));
    }

    // The file's bytes, with a tree that also holds a file above 100 MiB; the
    // big file is sparse, so it costs no disk, and must not be read whole.
    void checksumFileBytes()
    {
        QTemporaryDir tmp;
        const QString d = tmp.path();
        writeFile(d + "/a.bin", "a");
        writeFile(d + "/sub/b.bin", "abc");
        writeFile(d + "/Z.bin", "");
        writeFile(d + "/.hidden", "x");
        QVERIFY(QFile::link(d + "/a.bin", d + "/link"));
        // 101 MiB is 105906176 bytes, just past the 100 MiB mark the tree must cross.
        const qint64 bigSize = 101LL * 1024 * 1024;
        {
            QFile big(d + "/sub/big.img");
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(bigSize));
        }
        QCryptographicHash zeros(QCryptographicHash::Md5);
        const QByteArray block(1024 * 1024, '\0');
        // 101 blocks of 1 MiB of zeros give the digest of the sparse file, which reads back as
        // zeros.
        for (qint64 done = 0; done < bigSize; done += block.size())
            zeros.addData(block);
        const QByteArray bigDigest = zeros.result().toHex();

        // ru_maxrss is a peak, so the difference counts only memory above the highest use before
        // the write; 32 * 1024 KiB is 32 MiB, far below the 101 MiB a whole read would need.
        const long before = peakRssKb();
        QVERIFY(MiscCommon::writeChecksumFileForDirectory(QDir(d), "sums.md5", false, true));
        const long grown = peakRssKb() - before;
        QVERIFY2(grown < 32 * 1024, qPrintable(QString("peak RSS grew by %1 KiB").arg(grown)));

        // Each line is the hex digest, a space and the relative path, sorted with Z.bin ahead of
        // a.bin; the link and .hidden are left out, and the empty file gets the empty digest.
        const QByteArray expected = kMd5Empty + " Z.bin\n" + kMd5a + " a.bin\n" + kMd5abc + " sub/b.bin\n"
            + bigDigest + " sub/big.img\n";
        QCOMPARE(readFile(d + "/sums.md5"), expected);

        // Written again, the old checksum file is skipped as a data file ...
        QVERIFY(MiscCommon::writeChecksumFileForDirectory(QDir(d), "sums.md5", false, true));
        QCOMPARE(readFile(d + "/sums.md5"), expected);
        // ... but is part of the tree when data files count.
        QVERIFY(MiscCommon::writeChecksumFileForDirectory(QDir(d), "sums.md5", false, false));
        // The added line hashes sums.md5 as it stood before this write, which is expected, and
        // sorts last because sub/ comes before sums (b precedes m).
        QCOMPARE(readFile(d + "/sums.md5"),
                 expected + QCryptographicHash::hash(expected, QCryptographicHash::Md5).toHex() + " sums.md5\n");
    }

    // A checksum file that cannot be written completely (here: a child process
    // may write no byte into files, as on a full disk) is reported, and the
    // checksum file that was there stays as it was.
    void writeFailureKeepsTheOldFile()
    {
        QTemporaryDir tmp;
        writeFile(tmp.filePath("a.bin"), "a");
        writeFile(tmp.filePath("sums.md5"), "old\n");
        const QStringList entriesBefore = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VQ_CHECKSUM_CHILD_DIR", tmp.path());
        child.setProcessEnvironment(env);
        // Runs in the child before the test binary starts: with SIGXFSZ ignored, going past the
        // zero file size limit makes writes fail instead of killing the process.
        child.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {0, 0};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        // Only writeFailureChild runs in the child, and it finds the directory through
        // VQ_CHECKSUM_CHILD_DIR.
        child.start(QCoreApplication::applicationFilePath(), {"writeFailureChild"});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(child.exitCode() == 0, output.constData());
        // The PASS line shows the child ran its check rather than skipping it for a missing
        // variable.
        QVERIFY2(output.contains("PASS   : TestChecksums::writeFailureChild()"), output.constData());

        QCOMPARE(readFile(tmp.filePath("sums.md5")), QByteArray("old\n"));
        // Equal listings show that no partly written or temporary file was left beside the old
        // one.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden), entriesBefore);
    }

    // A link in place of the checksum file is replaced; what it points to is never written.
    void linkInPlaceIsReplaced()
    {
        QTemporaryDir tmp;
        writeFile(tmp.filePath("tree/a.bin"), "a");
        writeFile(tmp.filePath("elsewhere"), "keep");
        QVERIFY(QFile::link(tmp.filePath("elsewhere"), tmp.filePath("tree/sums.md5")));
        QVERIFY(MiscCommon::writeChecksumFileForDirectory(QDir(tmp.filePath("tree")), "sums.md5", false, true));
        const QFileInfo written(tmp.filePath("tree/sums.md5"));
        QVERIFY(!written.isSymLink());
        // Made as a new file: the link's own mode (0777) is not passed on.
        QCOMPARE(int(written.permissions() & 0x0fff), int(0x0644));
        QCOMPARE(readFile(tmp.filePath("tree/sums.md5")), kMd5a + " a.bin\n");
        QCOMPARE(readFile(tmp.filePath("elsewhere")), QByteArray("keep"));
    }

    // Runs only as the child of writeFailureKeepsTheOldFile.
    void writeFailureChild()
    {
        const QString dir = qEnvironmentVariable("VQ_CHECKSUM_CHILD_DIR");
        // Without the variable this slot runs as an ordinary test in the parent and is skipped.
        if (dir.isEmpty())
            QSKIP("runs as the child process of writeFailureKeepsTheOldFile");
        QTest::ignoreMessage(QtCriticalMsg, "Could not write checksum file");
        QVERIFY(!MiscCommon::writeChecksumFileForDirectory(QDir(dir), "sums.md5", false, true));
    }

    void unicodeKeysInUtf8()
    {
        QTemporaryDir tmp;
        // The folder and file names carry non-ASCII characters; the checksum line must hold their
        // UTF-8 bytes unchanged, with the nested path kept.
        writeFile(tmp.filePath(QString::fromUtf8("m\xc3\xa4rz/\xc3\xb6.bin")), "a");
        QVERIFY(MiscCommon::writeChecksumFileForDirectory(QDir(tmp.path()), "sums", false, false));
        QCOMPARE(readFile(tmp.filePath("sums")), kMd5a + " m\xc3\xa4rz/\xc3\xb6.bin\n");
    }
};

VQ_TEST_MAIN(TestChecksums)
#include "tst_checksums.moc"
