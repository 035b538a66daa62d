#include "vqtest.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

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

    // The port stays held for this process, so that no other test can take it
    // before the peer it is meant for listens on it; that peer still can.
    void freePortIsHeldForItsPeer()
    {
        const quint16 port = vqtest::freePort();
        QVERIFY(port > 0);
        QVERIFY(vqtest::freePort() != port);

        QTcpSocket other;
        QVERIFY(!other.bind(QHostAddress::LocalHost, port, QAbstractSocket::DontShareAddress));
        QCOMPARE(other.error(), QAbstractSocket::AddressInUseError);

        QTcpSocket early; // nothing listens yet
        early.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!early.waitForConnected(5000));
        QCOMPARE(early.error(), QAbstractSocket::ConnectionRefusedError);

        QTcpServer peer;
        QVERIFY2(peer.listen(QHostAddress::LocalHost, port), qPrintable(peer.errorString()));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(peer.waitForNewConnection(5000));
    }
};

VQ_TEST_MAIN(TestRoots)
#include "tst_testroots.moc"
