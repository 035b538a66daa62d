#include "vqtest.h"

#include <QDir>

// The shared test main must give each process its own roots.
class TestRoots : public QObject
{
    Q_OBJECT
private slots:
    void rootsPointIntoTempDir_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::newRow("data") << QByteArray("VQ_DATA_ROOT");
        QTest::newRow("install") << QByteArray("VQ_INSTALL_ROOT");
        QTest::newRow("prefix") << QByteArray("VARQUILLE_PATH_PREFIX");
        QTest::newRow("home") << QByteArray("HOME");
    }
    void rootsPointIntoTempDir()
    {
        QFETCH(QByteArray, variable);
        const QString value = QString::fromLocal8Bit(qgetenv(variable.constData()));
        QVERIFY(value.startsWith(vqtest::TempRoots::instance()->root()));
        QVERIFY(QDir(value).exists());
        QVERIFY(!value.startsWith(QStringLiteral("/opt")));
    }
    void freePortIsUsable()
    {
        QVERIFY(vqtest::freePort() > 0);
    }
};

VQ_TEST_MAIN(TestRoots)
#include "tst_testroots.moc"
