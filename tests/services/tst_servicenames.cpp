/*
 * Checks, for the systemd, upstart and generic Linux service backends, that a service name or a
 * value written into a service definition is refused when it could inject commands, options, paths
 * or extra lines. Every slot gets a fresh FakeHost holding recording fakes of each program a
 * backend might launch. After the refused calls, the tests assert that none of those programs was
 * called and that the host's file snapshot is unchanged. Data rows carry a backend name, and the
 * test body looks up the matching factory in backends() to build the backend under test.
 */
#include "vqtest.h"

#include "dbusfixture.h"
#include "fakehost.h"
#include "system/servicehandlinggenericlinux.h"
#include "system/servicehandlingsystemd.h"
#include "system/servicehandlingupstart.h"

#include <QDir>

#include <functional>
#include <memory>

namespace {

using Factory = std::function<ServiceHandling *()>;

} // namespace

// Names and values that could change what a service manager runs or where a
// definition lands are refused before anything is run or written.
class TestServiceNames : public QObject
{
    Q_OBJECT

    vqtest::DBusDaemon m_bus;
    // Recreated in init() and dropped in cleanup(), so every row starts with empty call records
    // and the host's initial files.
    std::unique_ptr<FakeHost> m_host;

    // Keyed by the strings the data rows carry: hostileNamesDoNothing and
    // valuesThatAddLinesAreRefused both search this list, so a backend added here is exercised by
    // both. Each factory passes true as the second constructor argument, which the systemd tests
    // name runAsUser.
    QList<std::pair<QString, Factory>> backends() const
    {
        return {{"systemd", [] { return new ServiceHandlingSystemd(nullptr, true); }},
                {"upstart", [] { return new ServiceHandlingUpstart(nullptr, true); }},
                {"generic", [] { return new ServiceHandlingGenericLinux(nullptr, true); }}};
    }

    static QStringList programs()
    {
        // The same list feeds installFakes and verifyNoCalls, so a program left out here is
        // neither faked nor checked for calls.
        return {"systemctl", "snap", "initctl", "killall", "pidof", "kill", "reboot", "systemd-run"};
    }
    void installFakes()
    {
        // Runs in init() before any backend is constructed, so whatever a backend launches during
        // construction is already recorded too.
        for (const QString &program : programs())
            m_host->addProgram(program);
    }
    // Nothing was run at all.
    void verifyNoCalls()
    {
        for (const QString &program : programs())
            QVERIFY2(m_host->calls(program).isEmpty(), qPrintable(program));
    }

private slots:
    // Started once for the whole test case and shared by every row.
    void initTestCase() { QVERIFY(m_bus.start()); }

    void init()
    {
        // A new host per row keeps one row's files and call records from reaching the next.
        m_host = std::make_unique<FakeHost>();
        QVERIFY(m_host->isValid());
        installFakes();
    }
    void cleanup() { m_host.reset(); }

    void nameRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        // Accepted names use letters, digits, underscore, dash, dot and at-sign, up to 200
        // characters; 201 is the first length refused.
        QTest::newRow("tool") << "vqPlayer2" << true;
        QTest::newRow("all allowed signs") << "vq_Tool-2.0@1" << true;
        QTest::newRow("200 characters") << QString(200, 'a') << true;
        QTest::newRow("201 characters") << QString(201, 'a') << false;
        QTest::newRow("300 characters") << QString(300, 'a') << false;
        // The refused rows cover empty and dot-only names, path separators, a leading dash read as
        // an option, shell quoting and substitution, blanks and control characters including NUL,
        // a glob and a non-ASCII letter.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("parent path") << "../x" << false;
        QTest::newRow("slash") << "vq/Tool" << false;
        QTest::newRow("leading dash") << "-h" << false;
        QTest::newRow("option") << "--now" << false;
        QTest::newRow("single quote") << "vq'Tool" << false;
        QTest::newRow("double quote") << "vq\"Tool" << false;
        QTest::newRow("semicolon") << "vqTool;reboot" << false;
        QTest::newRow("command substitution") << "$(reboot)" << false;
        QTest::newRow("backquote") << "`reboot`" << false;
        QTest::newRow("blank") << "vq Tool" << false;
        QTest::newRow("newline") << "vqTool\nExecStart=/bin/sh" << false;
        QTest::newRow("carriage return") << "vqTool\r" << false;
        QTest::newRow("nul") << QString("vq") + QChar(0) + "x" << false;
        QTest::newRow("glob") << "vq*" << false;
        QTest::newRow("not ascii") << QString::fromUtf8("vqT\xc3\xb6ol") << false;
    }
    void nameRule()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        // A static check, so no backend, fake program or bus is involved.
        QCOMPARE(ServiceHandling::isValidServiceName(name), valid);
    }

    void hostileNamesDoNothing_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("name");
        // A subset of the names refused in nameRule_data, repeated for every backend; rows are
        // named by backend and index, so "upstart 3" is the $(reboot) name on the upstart backend.
        const QStringList names{"vq'Tool",  "vq\"Tool",      "vqTool;reboot", "$(reboot)", "`reboot`",
                                "vq Tool",  "vqTool\nx=y",   "../x",          "..",        ".",
                                "",         "--now",         QString(300, 'a')};
        for (const auto &backend : backends()) {
            for (int i = 0; i < names.size(); ++i)
                QTest::addRow("%s %d", qPrintable(backend.first), i) << backend.first << names.at(i);
        }
    }
    void hostileNamesDoNothing()
    {
        QFETCH(QString, backend);
        QFETCH(QString, name);
        // Filled by matching the row's backend string against backends(); the rows are built from
        // that same list.
        Factory factory;
        for (const auto &entry : backends()) {
            if (entry.first == backend)
                factory = entry.second;
        }
        std::unique_ptr<ServiceHandling> handling(factory());
        // Taken before any call, so the comparison at the end catches a file written or deleted by
        // any of the twelve operations below.
        const QMap<QString, QByteArray> filesBefore = m_host->snapshot();

        QVERIFY(!handling->install(name, "Pretty", "current", QString(), true, true));
        QVERIFY(!handling->replace(name, "Pretty", "current"));
        QVERIFY(!handling->remove(name));
        // Queries report false too, and getPid -1, for a name that is refused.
        QVERIFY(!handling->exists(name));
        QVERIFY(!handling->start(name));
        QVERIFY(!handling->stop(name));
        QVERIFY(!handling->restart(name));
        QVERIFY(!handling->activate(name));
        QVERIFY(!handling->deactivate(name));
        QVERIFY(!handling->isActivated(name));
        QVERIFY(!handling->isRunning(name));
        QCOMPARE(handling->getPid(name), -1);

        verifyNoCalls();
        QCOMPARE(m_host->snapshot(), filesBefore);
    }

    void valuesThatAddLinesAreRefused_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("prettyName");
        QTest::addColumn<QByteArray>("installRoot");
        QTest::addColumn<QString>("version");
        // Read once as the current launcher root; the launcher row appends a line to it, so the
        // value differs from a real root only by the injected line.
        const QByteArray root = qgetenv("VQ_INSTALL_ROOT");
        for (const auto &backend : backends()) {
            const QByteArray name = backend.first.toUtf8();
            const char *b = name.constData();
            QTest::addRow("%s pretty name with newline", b)
                << backend.first << "Tool\nExecStartPre=/bin/sh" << root << "current";
            QTest::addRow("%s pretty name with carriage return", b) << backend.first << "Tool\r" << root << "current";
            QTest::addRow("%s pretty name with escape", b) << backend.first << "Tool\x1b[2J" << root << "current";
            QTest::addRow("%s launcher with newline", b) << backend.first << "Tool" << root + "\nx=y" << "current";
        }
        // Only the autostart entry carries the version.
        QTest::newRow("generic version with newline") << "generic" << "Tool" << root << "1\nExec=/bin/sh";
    }
    void valuesThatAddLinesAreRefused()
    {
        QFETCH(QString, backend);
        QFETCH(QString, prettyName);
        QFETCH(QByteArray, installRoot);
        QFETCH(QString, version);
        Factory factory;
        for (const auto &entry : backends()) {
            if (entry.first == backend)
                factory = entry.second;
        }
        std::unique_ptr<ServiceHandling> handling(factory());
        // An installed tool stays as it is when its replacement is refused.
        QVERIFY(handling->install("vqTool", "Tool", "current", QString(), true, true));
        // Clears what the first install ran, so verifyNoCalls sees only the calls made for the
        // refused values.
        for (const QString &program : programs())
            m_host->clearCalls(program);
        const QMap<QString, QByteArray> filesBefore = m_host->snapshot();

        // The variable is set only around the two calls under test and restored before any QVERIFY
        // can return early, so a failing row does not leave it set for later rows.
        const QByteArray savedRoot = qgetenv("VQ_INSTALL_ROOT");
        qputenv("VQ_INSTALL_ROOT", installRoot);
        const bool installed = handling->install("vqOther", prettyName, version, QString(), true, true);
        const bool replaced = handling->replace("vqTool", prettyName, version);
        qputenv("VQ_INSTALL_ROOT", savedRoot);

        QVERIFY(!installed);
        QVERIFY(!replaced);
        // The refused replace must not have removed the installed tool on its way.
        QVERIFY(handling->exists("vqTool"));
        verifyNoCalls();
        QCOMPARE(m_host->snapshot(), filesBefore);
    }
};

VQ_TEST_MAIN(TestServiceNames)
#include "tst_servicenames.moc"
