/*
 * Checks MiscCommon::getDailyPassword against an independent computation and against its rules:
 * eight characters from the build alphabet, the same value each time for a given date, a distinct
 * value for each day, and a salt taken from the box settings before the common presets. setSalts
 * writes both settings stores, and init clears them so that no slot sees another slot's salts.
 */
#include "vqtest.h"

#include "config/boxsettings.h"
#include "config/commonpresets.h"
#include "system/misccommon.h"
#include "vqbuildsettings.h"

#include <QCryptographicHash>

class TestDailyPassword : public QObject
{
    Q_OBJECT

    static void setSalts(const QVariant &box, const QVariant &common)
    {
        vq::BoxSettings boxSettings;
        boxSettings.setVal(vq::BoxSettings::DailyPasswordSalt, box);
        vq::CommonPresets presets;
        presets.setVal(vq::CommonPresets::DailyPasswordSalt, common);
    }

private slots:
    void init() { setSalts(QVariant(), QVariant()); }

    // The value every tool built with the same settings must compute.
    void knownAnswer()
    {
        setSalts("box-salt", "common-salt");
        const QDate day(2026, 3, 9);
        // The digest covers the build salt, the box salt and the ISO date, in that order; the
        // common salt plays no part here because a box salt is set.
        const QByteArray digest = QCryptographicHash::hash(
            QByteArray(VQ_BUILD_DAILY_PASSWORD_SALT) + "box-salt" + "2026-03-09", QCryptographicHash::Sha256);
        const QByteArray alphabet(VQ_BUILD_DAILY_PASSWORD_ALPHABET);
        QString expected;
        for (int group = 0; group < 8; ++group) {
            int sum = 0;
            for (int i = 0; i < 4; ++i)
                sum += quint8(digest.at(4 * group + i));
            // Each of the 8 groups sums 4 of the 32 SHA-256 bytes, giving 0 to 1020, and takes
            // that modulo 47. For example, bytes 10, 20, 30 and 40 sum to 100 and pick alphabet
            // index 6.
            expected += QLatin1Char(alphabet.at(sum % 47));
        }
        QCOMPARE(MiscCommon::getDailyPassword(day), expected);
    }

    void formAndStability()
    {
        setSalts("s", QVariant());
        const QString alphabet = QString::fromLatin1(VQ_BUILD_DAILY_PASSWORD_ALPHABET);
        QSet<QString> seen;
        // January 1 to 30: the loop stops before the 31st, which gives the 30 days counted below.
        for (QDate day(2026, 1, 1); day < QDate(2026, 1, 31); day = day.addDays(1)) {
            const QString password = MiscCommon::getDailyPassword(day);
            QCOMPARE(password.size(), 8);
            for (const QChar c : password)
                QVERIFY2(alphabet.contains(c), qPrintable(password));
            QCOMPARE(MiscCommon::getDailyPassword(day), password);
            seen.insert(password);
        }
        // Each day has its own password.
        QCOMPARE(seen.size(), 30);
    }

    void saltSources_data()
    {
        QTest::addColumn<QVariant>("box");
        QTest::addColumn<QVariant>("common");
        QTest::addColumn<QVariant>("sameAsBox");
        QTest::newRow("box.ini wins") << QVariant("alpha") << QVariant("beta") << QVariant("alpha");
        QTest::newRow("empty box value falls through") << QVariant("") << QVariant("beta") << QVariant("beta");
        QTest::newRow("only common.ini") << QVariant() << QVariant("beta") << QVariant("beta");
        // With neither salt set, the password equals the one for an empty box salt with no common
        // salt.
        QTest::newRow("neither") << QVariant() << QVariant() << QVariant("");
    }
    void saltSources()
    {
        QFETCH(QVariant, box);
        QFETCH(QVariant, common);
        QFETCH(QVariant, sameAsBox);
        const QDate day(2026, 12, 17);
        // The expected value comes from a box salt alone; setting the row's pair must give the
        // same password, which shows which salt was used.
        setSalts(sameAsBox, QVariant());
        const QString expected = MiscCommon::getDailyPassword(day);
        setSalts(box, common);
        QCOMPARE(MiscCommon::getDailyPassword(day), expected);
    }

    void oneChangedSaltCharacterChangesEveryDay()
    {
        for (QDate day(2026, 5, 1); day < QDate(2026, 5, 8); day = day.addDays(1)) {
            setSalts("installation-salt-1", QVariant());
            const QString before = MiscCommon::getDailyPassword(day);
            setSalts("installation-salt-2", QVariant());
            QVERIFY(MiscCommon::getDailyPassword(day) != before);
        }
    }
};

VQ_TEST_MAIN(TestDailyPassword)
#include "tst_dailypassword.moc"
