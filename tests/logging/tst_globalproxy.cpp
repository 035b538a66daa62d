/*
 * Checks how MiscCommon::setGlobalProxyFromConfig turns the proxy settings of an in-memory Config
 * into Qt's application-wide proxy. Before each call a marker proxy is installed, so a result that
 * kept it, replaced it or cleared it can be told apart. The cases cover a null config, the choice
 * between the server proxy and the web proxy, clearing on empty or unparsable entries, and the
 * switch to the system proxy factory. That switch is turned off again at the end because it stays
 * in force for the whole process.
 */
#include "vqtest.h"

#include "config/config.h"
#include "system/misccommon.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>

// The settings are given through a configuration object of its own, held in
// memory only.
class TestGlobalProxy : public QObject
{
    Q_OBJECT
private slots:
    void nullConfig()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("keep"), 1));
        // Without a config the call reports failure and leaves the marker proxy "keep" untouched.
        QVERIFY(!MiscCommon::setGlobalProxyFromConfig(nullptr, false));
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("keep"));
    }

    void proxyFromSettings_data()
    {
        QTest::addColumn<bool>("webProxy");
        QTest::addColumn<bool>("cmsAsWeb");
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("webproxy");
        QTest::addColumn<QString>("host"); // empty: the default-constructed proxy
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        // With webProxy false the server proxy entry and its puser/ppass credentials are used,
        // whatever the web proxy entry holds.
        QTest::newRow("server proxy") << false << false << "10.0.0.1:3128" << "10.0.0.2:8080" << "10.0.0.1" << 3128
                                      << "puser";
        // cmsAsWeb only matters when the web proxy is asked for; with webProxy false it changes
        // nothing.
        QTest::newRow("server proxy, web flag ignored") << false << true << "10.0.0.1:3128" << "" << "10.0.0.1"
                                                        << 3128 << "puser";
        QTest::newRow("web proxy") << true << false << "10.0.0.1:3128" << "10.0.0.2:8080" << "10.0.0.2" << 8080
                                   << "wuser";
        // When both flags are set, the server proxy stands in for the web proxy even though a web
        // proxy entry exists.
        QTest::newRow("server proxy as web proxy") << true << true << "10.0.0.1:3128" << "10.0.0.2:8080"
                                                   << "10.0.0.1" << 3128 << "puser";
        // An empty web proxy entry clears the proxy rather than falling back to the server proxy.
        QTest::newRow("empty web proxy clears") << true << false << "10.0.0.1:3128" << "" << "" << 0 << "";
        QTest::newRow("empty server proxy clears") << false << false << "" << "10.0.0.2:8080" << "" << 0 << "";
        // A port that is not a number clears the whole proxy instead of keeping the host.
        QTest::newRow("bad port clears") << false << false << "10.0.0.1:x" << "" << "" << 0 << "";
    }
    void proxyFromSettings()
    {
        QFETCH(bool, webProxy);
        QFETCH(bool, cmsAsWeb);
        QFETCH(QString, proxy);
        QFETCH(QString, webproxy);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        Config settings;
        Config *config = &settings;
        config->set(CONFIG_USE_SYSTEMPROXY, false);
        config->set(CONFIG_USE_CMSPROXY_AS_WEBPROXY, cmsAsWeb);
        config->set(CONFIG_PROXY, proxy);
        config->set(CONFIG_PROXY_USER, QStringLiteral("puser"));
        config->set(CONFIG_PROXY_PASS, QStringLiteral("ppass"));
        config->set(CONFIG_WEBPROXY, webproxy);
        config->set(CONFIG_WEBPROXY_USER, QStringLiteral("wuser"));
        config->set(CONFIG_WEBPROXY_PASS, QStringLiteral("wpass"));
        // The marker host "old" shows whether the call replaced the previous proxy.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("old"), 1));

        // The call reports success in every row, also when it ends up clearing the proxy.
        QVERIFY(MiscCommon::setGlobalProxyFromConfig(config, webProxy));
        const QNetworkProxy applied = QNetworkProxy::applicationProxy();
        if (host.isEmpty()) {
            // The default-constructed proxy: no proxy at all.
            QCOMPARE(applied.type(), QNetworkProxy::NoProxy);
            QVERIFY(applied.hostName().isEmpty());
            return;
        }
        QCOMPARE(applied.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(applied.hostName(), host);
        QCOMPARE(int(applied.port()), port);
        QCOMPARE(applied.user(), user);
        // Credentials travel in pairs: a puser result must carry ppass and a wuser result wpass,
        // so mixing the two sets fails here.
        QCOMPARE(applied.password(), user == QLatin1String("puser") ? QStringLiteral("ppass") : QStringLiteral("wpass"));
    }

    void systemProxy()
    {
        Config settings;
        Config *config = &settings;
        config->set(CONFIG_USE_SYSTEMPROXY, true);
        config->set(CONFIG_PROXY, QStringLiteral("10.0.0.1:3128"));
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("old"), 1));
        QVERIFY(MiscCommon::setGlobalProxyFromConfig(config, false));
        // Turning system proxy use on replaces the fixed entry; the factory setting is reset at
        // once because it would otherwise affect every later test in the process.
        QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
        QNetworkProxyFactory::setUseSystemConfiguration(false);
    }
};

VQ_TEST_MAIN(TestGlobalProxy)
#include "tst_globalproxy.moc"
