#include "vqtest.h"
#include "logcapture.h"
#include "signaturecheck.h"

#include "clientverificationprovider.h"
#include "rsacryptoserviceprovider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimeZone>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

const QStringList kCategories { QStringLiteral("crypto.clientVerification"), QStringLiteral("crypto.rsaProvider") };

enum FileState { Absent, GoodKey, BadKey };

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

bool verifySha512(const QString &privatePem, const QByteArray &data, const QByteArray &sig)
{
    RSACryptoServiceProvider rsa(privatePem);
    return verifySha512WithPublicPem(rsa.getPublicPem(), data, sig);
}

} // namespace

class TestClientVerificationProvider : public QObject
{
    Q_OBJECT

private:
    QString m_goodPem;
    QString m_otherPem;
    int m_case = 0;

    // A fresh keys directory per case.
    QString newKeysDir()
    {
        return vqtest::TempRoots::instance()->root() + QStringLiteral("/case%1/keys").arg(++m_case);
    }

private slots:
    void initTestCase()
    {
        m_goodPem = RSACryptoServiceProvider(1024).getPrivatePem();
        m_otherPem = RSACryptoServiceProvider(1024).getPrivatePem();
        QVERIFY(!m_goodPem.isEmpty() && !m_otherPem.isEmpty());
    }

    void defaultKeyFileAndSize()
    {
        ClientVerificationProvider *instance = ClientVerificationProvider::Instance();
        QVERIFY(instance);
        QCOMPARE(ClientVerificationProvider::Instance(), instance);
        QVERIFY(instance->init());
        const QString expected = QDir::cleanPath(vqtest::TempRoots::instance()->dataRoot() + QStringLiteral("/keys/id_rsa.pem"));
        QCOMPARE(QDir::cleanPath(instance->keyFilePath()), expected);
        QVERIFY(!instance->hasValidKey());
        RSACryptoServiceProvider written(QString::fromUtf8(readFile(expected + QStringLiteral(".tmp"))));
        QCOMPARE(written.keyBits(), 2048);
        QCOMPARE(modeOf(expected + QStringLiteral(".tmp")), 0600);
        QCOMPARE(modeOf(QFileInfo(expected).absolutePath()), 0700);
    }

    void concurrentFirstUseGivesOneInstance()
    {
        std::atomic<ClientVerificationProvider *> seen[4] {};
        std::vector<std::thread> threads;
        for (auto &slot : seen)
            threads.emplace_back([&slot]() { slot = ClientVerificationProvider::Instance(); });
        for (auto &t : threads)
            t.join();
        for (auto &slot : seen)
            QCOMPARE(slot.load(), ClientVerificationProvider::Instance());
    }

    // The key files before init() and what init() makes of them.
    void initStates_data()
    {
        QTest::addColumn<int>("verified");
        QTest::addColumn<int>("unverified");
        QTest::addColumn<bool>("oldDiscard");
        QTest::addColumn<bool>("initResult");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("heldKey");       // "good", "other", "new", "none"
        QTest::addColumn<QString>("tmpAfter");      // "good", "other", "new", "absent", "bad"
        QTest::addColumn<QString>("bakAfter");      // "absent", "old", "bad"
        QTest::addColumn<QString>("logText");

        QTest::newRow("no files: new unverified key") << int(Absent) << int(Absent) << false
            << true << false << "new" << "new" << "absent" << "Generating new private key";
        QTest::newRow("verified key") << int(GoodKey) << int(Absent) << false
            << true << true << "good" << "absent" << "absent" << "";
        QTest::newRow("promotion not yet done: verified wins, unverified kept") << int(GoodKey) << int(GoodKey + 0) << false
            << true << true << "good" << "good" << "absent" << "";
        QTest::newRow("unreadable verified key: refused, nothing touched") << int(BadKey) << int(GoodKey) << false
            << false << false << "none" << "good" << "absent" << "Unable to read private key from verified keyfile";
        QTest::newRow("unverified key only: held, signs nothing") << int(Absent) << int(GoodKey) << false
            << true << false << "good" << "good" << "absent" << "Importing unverified private key";
        QTest::newRow("unreadable unverified key: discarded, old discard replaced") << int(Absent) << int(BadKey) << true
            << true << false << "new" << "new" << "bad" << "Discarding current unverified key!";
    }

    void initStates()
    {
        QFETCH(int, verified);
        QFETCH(int, unverified);
        QFETCH(bool, oldDiscard);
        QFETCH(bool, initResult);
        QFETCH(bool, valid);
        QFETCH(QString, heldKey);
        QFETCH(QString, tmpAfter);
        QFETCH(QString, bakAfter);
        QFETCH(QString, logText);

        const QString dir = newKeysDir();
        QDir().mkpath(dir);
        const QString keyFile = dir + QStringLiteral("/id_rsa.pem");
        const QByteArray bad("-----BEGIN RSA PRIVATE KEY-----\nbroken\n-----END RSA PRIVATE KEY-----\n");
        auto content = [&](int state) { return state == GoodKey ? m_goodPem.toUtf8() : bad; };
        if (verified != Absent)
            writeFile(keyFile, verified == GoodKey ? m_goodPem.toUtf8() : bad);
        if (unverified != Absent)
            writeFile(keyFile + ".tmp", content(unverified));
        if (oldDiscard)
            writeFile(keyFile + ".tmp.bak", "old discard");
        const QByteArray verifiedBefore = readFile(keyFile);

        LogCapture log(kCategories);
        ClientVerificationProvider provider(keyFile);
        provider.setKeyBits(1024);
        QCOMPARE(provider.init(), initResult);
        QCOMPARE(provider.hasValidKey(), valid);
        QVERIFY(!provider.hasConfimedKey());
        if (!logText.isEmpty())
            QVERIFY2(log.containsText(logText), qPrintable(log.all()));

        // The verified key file is never changed by init().
        QCOMPARE(readFile(keyFile), verifiedBefore);

        const QString xml = provider.getPublicKeyXml();
        const QString newXml = RSACryptoServiceProvider(QString::fromUtf8(readFile(keyFile + ".tmp"))).toW3cXml(false);
        if (heldKey == QLatin1String("good"))
            QCOMPARE(xml, RSACryptoServiceProvider(m_goodPem).toW3cXml(false));
        else if (heldKey == QLatin1String("new"))
            QCOMPARE(xml, newXml);
        else
            QVERIFY(xml.isNull());

        const QByteArray tmp = readFile(keyFile + ".tmp");
        if (tmpAfter == QLatin1String("absent"))
            QVERIFY(!QFileInfo::exists(keyFile + ".tmp"));
        else if (tmpAfter == QLatin1String("good"))
            QCOMPARE(tmp, m_goodPem.toUtf8());
        else if (tmpAfter == QLatin1String("new")) {
            QVERIFY(tmp != m_goodPem.toUtf8() && tmp.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
            QCOMPARE(modeOf(keyFile + ".tmp"), 0600);
        }

        if (bakAfter == QLatin1String("absent"))
            QVERIFY(!QFileInfo::exists(keyFile + ".tmp.bak"));
        else if (bakAfter == QLatin1String("bad"))
            QCOMPARE(readFile(keyFile + ".tmp.bak"), bad);

        // No stray temporary files are left in the keys directory.
        const QStringList stray = QDir(dir).entryList(QStringList { QStringLiteral("*.XXXXXX"), QStringLiteral("id_rsa.pem.tmp.?*") },
                                                       QDir::Files);
        for (const QString &name : stray)
            QVERIFY2(name == QLatin1String("id_rsa.pem.tmp.bak"), qPrintable(name));

        // Signing follows validity.
        const QDateTime now = QDateTime::currentDateTime();
        QCOMPARE(provider.getVerificationTimestamp(now).isNull(), !valid);
        QCOMPARE(provider.getVerificationSignature(now).isEmpty(), !valid);

        // A second init changes nothing (a failed one tries again).
        if (initResult) {
            log.clear();
            QVERIFY(provider.init());
            QVERIFY(log.texts().isEmpty());
        } else {
            QVERIFY(!provider.init());
        }
    }

    void missingKeysDirectoryIsCreatedPrivate()
    {
        const QString dir = newKeysDir();
        QVERIFY(QDir().mkpath(QFileInfo(dir).absolutePath()));
        QVERIFY(!QFileInfo::exists(dir));
        ClientVerificationProvider provider(dir + QStringLiteral("/id_rsa.pem"));
        provider.setKeyBits(1024);
        QVERIFY(provider.init());
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(modeOf(dir + QStringLiteral("/id_rsa.pem.tmp")), 0600);
    }

    void unwritableKeysDirectoryKeepsKeyInMemory()
    {
        // The parent of the keys directory does not exist: nothing can be written.
        const QString keyFile = vqtest::TempRoots::instance()->root() + QStringLiteral("/nowhere/deeper/keys/id_rsa.pem");
        LogCapture log(kCategories);
        ClientVerificationProvider provider(keyFile);
        provider.setKeyBits(1024);
        QVERIFY(provider.init());
        QVERIFY(!provider.hasValidKey());
        QVERIFY(!provider.getPublicKeyXml().isEmpty());
        const QStringList expected { QStringLiteral("Generating new private key"), QStringLiteral("Unable to open keyfile for writing"),
                                     QStringLiteral("Unable to write private key file"), QStringLiteral("Discarding current unverified key!"),
                                     QStringLiteral("Unable to discard private key file") };
        QCOMPARE(log.texts(), expected);
    }

    void confirmUnverifiedKeyPromotesFile()
    {
        const QString dir = newKeysDir();
        const QString keyFile = dir + QStringLiteral("/id_rsa.pem");
        writeFile(keyFile + ".tmp", m_goodPem.toUtf8());
        ClientVerificationProvider provider(keyFile);
        QVERIFY(provider.init());
        QVERIFY(!provider.hasValidKey());

        QSignalSpy spy(&provider, &ClientVerificationProvider::keyConfirmedChanged);
        provider.setKeyConfimed();
        QVERIFY(provider.hasValidKey());
        QVERIFY(provider.hasConfimedKey());
        QCOMPARE(spy.count(), 0); // announced from the event loop only
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QCOMPARE(readFile(keyFile), m_goodPem.toUtf8());
        QVERIFY(!QFileInfo::exists(keyFile + ".tmp"));

        provider.setKeyConfimed();
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);

        const QDateTime time(QDate(2026, 12, 17), QTime(14, 3, 59, 123), Qt::OffsetFromUTC, 7200);
        const QString stamp = provider.getVerificationTimestamp(time);
        QCOMPARE(stamp, QStringLiteral("2026-12-17T14:03:59.123+02:00"));
        QVERIFY(verifySha512(m_goodPem, stamp.toUtf8(), provider.getVerificationSignature(time)));
    }

    void confirmReplacesOlderVerifiedKeyAtomically()
    {
        const QString dir = newKeysDir();
        const QString keyFile = dir + QStringLiteral("/id_rsa.pem");
        // init() in a state without a verified key, then an old verified file appears
        // (left by an earlier install): the promotion replaces it in one rename.
        writeFile(keyFile + ".tmp", m_goodPem.toUtf8());
        ClientVerificationProvider provider(keyFile);
        QVERIFY(provider.init());
        writeFile(keyFile, m_otherPem.toUtf8());
        provider.setKeyConfimed();
        QVERIFY(provider.hasValidKey());
        QCOMPARE(readFile(keyFile), m_goodPem.toUtf8());
        QVERIFY(!QFileInfo::exists(keyFile + ".tmp"));
    }

    void failedPromotionChangesNothing()
    {
        const QString dir = newKeysDir();
        const QString keyFile = dir + QStringLiteral("/id_rsa.pem");
        writeFile(keyFile + ".tmp", m_goodPem.toUtf8());
        ClientVerificationProvider provider(keyFile);
        QVERIFY(provider.init());
        // A directory under the verified name makes the rename fail.
        QVERIFY(QDir().mkpath(keyFile + "/blocker"));
        LogCapture log(kCategories);
        QSignalSpy spy(&provider, &ClientVerificationProvider::keyConfirmedChanged);
        provider.setKeyConfimed();
        QVERIFY(log.containsText(QStringLiteral("Unable to rename verified key")));
        QVERIFY(!provider.hasValidKey());
        QVERIFY(!provider.hasConfimedKey());
        QCOMPARE(readFile(keyFile + ".tmp"), m_goodPem.toUtf8());
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
        QVERIFY(provider.getVerificationSignature(QDateTime::currentDateTime()).isEmpty());
    }

    void confirmValidKeyTouchesNoFile()
    {
        const QString dir = newKeysDir();
        const QString keyFile = dir + QStringLiteral("/id_rsa.pem");
        writeFile(keyFile, m_goodPem.toUtf8());
        writeFile(keyFile + ".tmp", m_otherPem.toUtf8());
        ClientVerificationProvider provider(keyFile);
        QVERIFY(provider.init());
        QSignalSpy spy(&provider, &ClientVerificationProvider::keyConfirmedChanged);
        provider.setKeyConfimed();
        QVERIFY(provider.hasConfimedKey());
        QCOMPARE(readFile(keyFile), m_goodPem.toUtf8());
        QCOMPARE(readFile(keyFile + ".tmp"), m_otherPem.toUtf8());
        QTRY_COMPARE(spy.count(), 1);
    }

    void confirmWithoutHeldKeyDoesNothing()
    {
        const QString dir = newKeysDir();
        const QString keyFile = dir + QStringLiteral("/id_rsa.pem");
        writeFile(keyFile + ".tmp", m_goodPem.toUtf8());
        ClientVerificationProvider provider(keyFile); // init() never ran
        provider.setKeyConfimed();
        QVERIFY(!provider.hasValidKey());
        QVERIFY(!provider.hasConfimedKey());
        QVERIFY(!QFileInfo::exists(keyFile));
    }

    void timestampForms_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("expected");
        QTest::newRow("utc") << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC) << "2026-01-02T03:04:05.006Z";
        QTest::newRow("zero offset") << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::OffsetFromUTC, 0)
                                     << "2026-01-02T03:04:05.006Z";
        QTest::newRow("negative offset") << QDateTime(QDate(2026, 7, 1), QTime(23, 59, 59, 999), Qt::OffsetFromUTC, -16200)
                                         << "2026-07-01T23:59:59.999-04:30";
    }

    void timestampForms()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, expected);
        const QString dir = newKeysDir();
        writeFile(dir + QStringLiteral("/id_rsa.pem"), m_goodPem.toUtf8());
        ClientVerificationProvider provider(dir + QStringLiteral("/id_rsa.pem"));
        QVERIFY(provider.init());
        QCOMPARE(provider.getVerificationTimestamp(time), expected);
        const QByteArray sig = provider.getVerificationSignature(time);
        QCOMPARE(sig.size(), 128);
        QCOMPARE(provider.getVerificationSignature(time), sig);
        QVERIFY(verifySha512(m_goodPem, expected.toUtf8(), sig));
    }
};

VQ_TEST_MAIN(TestClientVerificationProvider)
#include "tst_clientverificationprovider.moc"
