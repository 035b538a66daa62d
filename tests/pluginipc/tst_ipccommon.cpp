// Joining the bus with MQTT switched off in the configuration.

#include "pluginipc/ipccommon.h"
#include "pluginipc/ipcbackend.h"
#include "pluginipc/ipcmanager.h"
#include "pluginipc/vqipcendpoint.h"

#include "config/config.h"

#include "vqtest.h"

#include <QDir>

using namespace vq::pluginIpc;

class TestIpcCommon : public QObject
{
    Q_OBJECT

private slots:
    void mqttDisabled()
    {
        // The logger would take over Qt's message handler from the test framework.
        qputenv("VQ_DISABLE_LOGGER", "1");
        // The configuration needs a db directory under the test data root to exist before it is
        // initialized.
        QDir().mkpath(vqtest::TempRoots::instance()->dataRoot() + "/db");
        Config::initialize(QStringLiteral("tstCommon"), nullptr);
        Config *config = Config::Instance();
        QVERIFY(config);
        // The test relies on the default configuration leaving MQTT switched off.
        QCOMPARE(config->getBool(CONFIG_MQTT_ENABLE), false);
        // With MQTT off, Init creates no back-end and makes the program name the default sender
        // id.
        IpcCommon::Init(config, QStringLiteral("tstCommon"), {});

        IpcManager *manager = IpcManager::Instance();
        QVERIFY(manager->findChildren<IpcBackend *>().isEmpty());
        QCOMPARE(manager->defaultSenderId(), QStringLiteral("tstCommon"));
        // These types must be registered by name after Init.
        for (const char *name : {"vq::pluginIpc::IpcManager::Backend", "vq::pluginIpc::IpcMessage",
                                 "vq::pluginIpc::VqIpcMessage"})
            QVERIFY2(QMetaType::fromName(name).isValid(), name);

        VqIpcEndpoint endpoint("t", VqIpcTopic::Event, {"e"}, nullptr);
        endpoint.subscribe();
        // Even without a back-end, publishing draws ids: the first is non-zero and each further
        // publish adds one.
        const quint16 first = endpoint.publish(QJsonObject{{"a", 1}});
        QVERIFY(first != 0);
        QCOMPARE(endpoint.publish(QJsonObject()), quint16(first + 1));
    }
};

VQ_TEST_MAIN(TestIpcCommon)
#include "tst_ipccommon.moc"
