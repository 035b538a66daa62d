/*
 * Tests how OsInfo matches platform and architecture names. The platform and realHost checks use
 * the shared Instance() and therefore the real machine. The architecture checks use HostOsInfo,
 * which overrides the protected currentArchitecture hook so the mapping can be tried for any host
 * string. Warnings about unmapped architectures are declared as expected before each call that
 * logs one.
 */
#include "vqtest.h"

#include "system/osinfo.h"

namespace {
// Reports a fixed architecture string instead of the host's, so a single machine can exercise
// every mapping row.
class HostOsInfo : public OsInfo
{
public:
    explicit HostOsInfo(const QString &architecture)
        : m_architecture(architecture)
    {
    }

protected:
    QString currentArchitecture() const override { return m_architecture; }

private:
    QString m_architecture;
};
} // namespace

class TestOsInfo : public QObject
{
    Q_OBJECT
private slots:
    void platform_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("equal");
        // The accepted platform spellings are "GNU/Linux", "GNULinux", "GNU+Linux", "Any" and
        // "any". "ANY" and "linux" are rejected, so matching is not case-insensitive in general.
        QTest::newRow("GNU/Linux") << "GNU/Linux" << true;
        QTest::newRow("GNULinux") << "GNULinux" << true;
        QTest::newRow("GNU+Linux") << "GNU+Linux" << true;
        QTest::newRow("Any") << "Any" << true;
        QTest::newRow("any") << "any" << true;
        QTest::newRow("ANY") << "ANY" << false;
        QTest::newRow("Windows") << "Windows" << false;
        QTest::newRow("linux") << "linux" << false;
    }
    void platform()
    {
        QFETCH(QString, name);
        QFETCH(bool, equal);
        QCOMPARE(OsInfo::Instance()->equalsCurrentPlatform(name), equal);
        QCOMPARE(OsInfo::Instance()->getPlatform(), OsInfo::OS_GNULinux);
        QCOMPARE(OsInfo::Instance()->getPlatformString(), QStringLiteral("GNU+Linux"));
    }

    void architecture_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("equal");
        // "any" matches a mapped architecture but not an unmapped one such as arm64. An i686 host
        // accepts "i586", while x86_64 rejects "i386" and does not treat "amd64" as an alias.
        QTest::newRow("x86_64 itself") << "x86_64" << int(OsInfo::Arch_x86_64) << "x86_64" << true;
        QTest::newRow("x86_64 any") << "x86_64" << int(OsInfo::Arch_x86_64) << "any" << true;
        QTest::newRow("x86_64 i386") << "x86_64" << int(OsInfo::Arch_x86_64) << "i386" << false;
        QTest::newRow("x86_64 unknown name") << "x86_64" << int(OsInfo::Arch_x86_64) << "amd64" << false;
        QTest::newRow("i686 i586") << "i686" << int(OsInfo::Arch_i686) << "i586" << true;
        QTest::newRow("arm64 any") << "arm64" << int(OsInfo::Arch_Unknown) << "any" << false;
        QTest::newRow("arm64 x86_64") << "arm64" << int(OsInfo::Arch_Unknown) << "x86_64" << false;
    }
    void architecture()
    {
        QFETCH(QString, host);
        QFETCH(int, variant);
        QFETCH(QString, name);
        QFETCH(bool, equal);
        HostOsInfo info(host);
        // An unmapped host logs this warning on every query, so the warning is expected once
        // before each of the two calls.
        if (variant == OsInfo::Arch_Unknown)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("No mapping found for architecture '%1'").arg(host)));
        QCOMPARE(int(info.getArchitecture()), variant);
        if (variant == OsInfo::Arch_Unknown)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("No mapping found for architecture '%1'").arg(host)));
        QCOMPARE(info.equalsCurrentArchitecture(name), equal);
    }

    void realHost()
    {
        if (QSysInfo::currentCpuArchitecture() != QLatin1String("x86_64"))
            QSKIP("not an x86-64 host");
        QCOMPARE(OsInfo::Instance()->getArchitectureString(), QStringLiteral("x86_64"));
        QCOMPARE(OsInfo::Instance()->getArchitecture(), OsInfo::Arch_x86_64);
        // The architecture is also exposed as a Qt property, and OsVariant is registered with the
        // meta-object system, so its key names can be read at run time.
        QCOMPARE(OsInfo::Instance()->property("architecture").toInt(), int(OsInfo::Arch_x86_64));
        QCOMPARE(QMetaEnum::fromType<OsInfo::OsVariant>().valueToKey(OsInfo::OS_GNULinux), "OS_GNULinux");
    }
};

VQ_TEST_MAIN(TestOsInfo)
#include "tst_osinfo.moc"
