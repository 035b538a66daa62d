/*
 * Tests for the settings classes: box settings layered over a presets file, the OS and common
 * presets, their meta-object access, write-failure reporting and how the file locations are fixed.
 * initTestCase writes the files once, and later slots depend on what earlier ones leave behind,
 * since QTest runs them in declaration order. The box.ini read by boxDefaults is deleted by
 * integerDefaultKeepsType, written again by boxOverridesPresets, and deleted and replaced by a
 * directory in failedWriteIsReported.
 */
#include "config/boxsettings.h"
#include "config/commonpresets.h"
#include "config/ossettings.h"
#include "config/pathbuilder.h"

#include "vqtest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

QString iniDir()
{
    return QString::fromStdString(PathBuilder::getIniRoot());
}

QString presetsDir()
{
    return QString::fromStdString(PathBuilder::getPresetsRoot());
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Parent directories are created first so a file can be written below a root that does not
    // exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failing QVERIFY here returns only from this helper, not from the calling test.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // Empty when the file cannot be opened, so a contains check then fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestVqSettings : public QObject
{
    Q_OBJECT

    QString m_firstIniDir;

private slots:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(iniDir()));
        QVERIFY(QDir().mkpath(presetsDir()));
        // Files the tests below find in place at their first read.
        writeFile(iniDir() + "box.ini", "[AudioSettings]\nvolume=80\n");
        writeFile(presetsDir() + "box.ini", "[KeyboardLayout]\nlayout=de\n");
        writeFile(presetsDir() + "os.ini", "[General]\nsystemCanChangeHostname=false\n");
        writeFile(presetsDir() + "common.ini", "");
        // Kept so directoriesFixedAtFirstUse can compare later file names with the directory in
        // use at this first construction.
        m_firstIniDir = iniDir();
    }

    void boxDefaults_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QVariant>("expected");
        // A value read from the file comes back as the text "80", while the built-in default is
        // expected as an int; keys with no default give an invalid QVariant.
        QTest::newRow("volume from file is text") << int(vq::BoxSettings::AudioVolume) << QVariant(QStringLiteral("80"));
        QTest::newRow("language") << int(vq::BoxSettings::Language) << QVariant(QStringLiteral("en_US"));
        QTest::newRow("network mode") << int(vq::BoxSettings::NetworkMode) << QVariant(QStringLiteral("OS"));
        QTest::newRow("device") << int(vq::BoxSettings::AudioDevice) << QVariant();
        QTest::newRow("salt") << int(vq::BoxSettings::DailyPasswordSalt) << QVariant();
        QTest::newRow("layout from presets") << int(vq::BoxSettings::KeyboardLayout) << QVariant(QStringLiteral("de"));
    }

    void boxDefaults()
    {
        QFETCH(int, key);
        QFETCH(QVariant, expected);
        vq::BoxSettings box;
        QCOMPARE(box.val(vq::BoxSettings::Key(key)), expected);
        // Canonical paths are compared so symlinks or relative parts in either path do not matter.
        QCOMPARE(QFileInfo(box.fileName()).canonicalFilePath(), QFileInfo(iniDir() + "box.ini").canonicalFilePath());
    }

    void integerDefaultKeepsType()
    {
        // With the file gone, the default 100 is expected with its int type.
        QVERIFY(QFile::remove(iniDir() + "box.ini"));
        vq::BoxSettings box;
        QCOMPARE(box.val(vq::BoxSettings::AudioVolume), QVariant(100));
    }

    // The box's own value hides the preset; removing it shows the preset again.
    // Every change reaches the file at once.
    void boxOverridesPresets()
    {
        {
            vq::BoxSettings box;
            QCOMPARE(box.val(vq::BoxSettings::KeyboardLayout).toString(), QStringLiteral("de"));
            // The change is expected in box.ini at once, checked by reading the file directly.
            box.setVal(vq::BoxSettings::KeyboardLayout, QStringLiteral("fr"));
            QVERIFY(readFile(iniDir() + "box.ini").contains("layout=fr"));
            QCOMPARE(box.val(vq::BoxSettings::KeyboardLayout).toString(), QStringLiteral("fr"));
        }
        {
            vq::BoxSettings box;
            QCOMPARE(box.val(vq::BoxSettings::KeyboardLayout).toString(), QStringLiteral("fr"));
            box.remove(vq::BoxSettings::KeyboardLayout);
            QVERIFY(!readFile(iniDir() + "box.ini").contains("layout"));
            QCOMPARE(box.val(vq::BoxSettings::KeyboardLayout).toString(), QStringLiteral("de"));
        }
        // The presets file is expected to keep its value through both the change and the removal.
        QVERIFY(readFile(presetsDir() + "box.ini").contains("layout=de"));
    }

    void osSettings()
    {
        vq::OsSettings os;
        QVERIFY(os.systemCanChangePw());
        QVERIFY(!os.systemCanChangeHostname()); // from the presets file
        // Network changes default to off, the other kinds to on.
        QVERIFY(!os.systemCanChangeNetworkSettings());
        QVERIFY(os.systemCanChangeAudioSettings());
        QVERIFY(os.systemCanChangeKeyboardSettings());
        QVERIFY(os.systemCanChangeDateTimeSettings());
        QCOMPARE(QFileInfo(os.fileName()).canonicalFilePath(), QFileInfo(presetsDir() + "os.ini").canonicalFilePath());
    }

    void commonPresets()
    {
        vq::CommonPresets presets;
        // With an empty common.ini, WhiteLabeled is expected to default to false and the salt to
        // have no value, which reads as an empty string.
        QCOMPARE(presets.val(vq::CommonPresets::WhiteLabeled), QVariant(false));
        QVERIFY(!presets.val(vq::CommonPresets::DailyPasswordSalt).isValid());
        QCOMPARE(presets.val(vq::CommonPresets::DailyPasswordSalt).toString(), QString());
    }

    void invocableByName()
    {
        vq::OsSettings os;
        QVariant result;
        // val must be callable by name through the meta-object with the Key enum as argument, so
        // Key has to be known to the meta-type system.
        QVERIFY(QMetaObject::invokeMethod(&os, "val", Q_RETURN_ARG(QVariant, result),
                                          Q_ARG(vq::OsSettings::Key, vq::OsSettings::SystemCanChangeNetworkSettings)));
        QCOMPARE(result, QVariant(false));
        const QMetaMethod method = vq::BoxSettings::staticMetaObject.method(
                vq::BoxSettings::staticMetaObject.indexOfMethod("setVal(vq::BoxSettings::Key,QVariant)"));
        QVERIFY(method.isValid());
        // The recorded parameter names of setVal are expected to be key and value.
        QCOMPARE(method.parameterNames(), QList<QByteArray>({"key", "value"}));
    }

    // A write that does not reach the file is reported with the settings' status.
    void failedWriteIsReported()
    {
        QFile::remove(iniDir() + "box.ini");
        // A directory at the file's path makes the write fail.
        QVERIFY(QDir().mkpath(iniDir() + "box.ini")); // a directory where the file should be
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Could not write settings to '.*box.ini' \\(status 1\\)$"));
        vq::BoxSettings box;
        box.setVal(vq::BoxSettings::Language, QStringLiteral("de_DE"));
        QCOMPARE(box.status(), QSettings::AccessError);
        // The cleanup only runs when the comparisons above pass.
        QVERIFY(QDir(iniDir() + "box.ini").removeRecursively());
    }

    // The two directories are those of the first scoped construction of the process.
    void directoriesFixedAtFirstUse()
    {
        const QByteArray saved = qgetenv("VQ_DATA_ROOT");
        // Pointing the data root elsewhere must not move the file of a later construction.
        qputenv("VQ_DATA_ROOT", "/nonexistent/elsewhere");
        vq::BoxSettings box;
        // chopped(1) drops the last character of the stored directory before the prefix test.
        QVERIFY(box.fileName().startsWith(m_firstIniDir.chopped(1)));
        // Restored so later tests see the data root they started with.
        qputenv("VQ_DATA_ROOT", saved);
    }
};

VQ_TEST_MAIN(TestVqSettings)
#include "tst_vqsettings.moc"
