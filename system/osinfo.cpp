/*
 * Maps names of operating systems and processor architectures to enum values and compares them
 * with the host. The host platform is fixed as GNU/Linux, while the architecture text comes from
 * QSysInfo through the overridable currentArchitecture. Several names map to the same value, so
 * converting a value back to text gives the first matching name in key order.
 */
#include "system/osinfo.h"

#include <QLoggingCategory>
#include <QSysInfo>

Q_LOGGING_CATEGORY(lcOsInfo, "osinfo")

OsInfo::OsInfo(QObject *parent)
    : QObject(parent)
{
    m_architectures.insert(QStringLiteral("Any"), Arch_Any);
    m_architectures.insert(QStringLiteral("any"), Arch_Any);
    m_architectures.insert(QStringLiteral("x86_64"), Arch_x86_64);
    m_architectures.insert(QStringLiteral("i686"), Arch_i686);
    m_architectures.insert(QStringLiteral("i386"), Arch_i686);
    m_architectures.insert(QStringLiteral("i486"), Arch_i686);
    m_architectures.insert(QStringLiteral("i586"), Arch_i686);

    m_platforms.insert(QStringLiteral("Any"), OS_Any);
    m_platforms.insert(QStringLiteral("any"), OS_Any);
    m_platforms.insert(QStringLiteral("GNU+Linux"), OS_GNULinux);
    m_platforms.insert(QStringLiteral("GNU/Linux"), OS_GNULinux);
    m_platforms.insert(QStringLiteral("GNULinux"), OS_GNULinux);
    m_platforms.insert(QStringLiteral("Windows"), OS_Windows);
}

OsInfo *OsInfo::Instance()
{
    // Made on first use, without a parent, and never deleted.
    static OsInfo *instance = new OsInfo(nullptr);
    return instance;
}

OsInfo::OsVariant OsInfo::getPlatform() const
{
    return OS_GNULinux;
}

QString OsInfo::getPlatformString() const
{
    const OsVariant current = getPlatform();
    // QMap iterates in key order, so among the three GNU/Linux names "GNU+Linux" comes first ('+'
    // sorts before '/' and 'L') and is the one returned.
    for (auto it = m_platforms.cbegin(); it != m_platforms.cend(); ++it) {
        if (it.value() == current)
            return it.key();
    }
    return QString();
}

QString OsInfo::currentArchitecture() const
{
    return QSysInfo::currentCpuArchitecture();
}

QString OsInfo::getArchitectureString() const
{
    return currentArchitecture();
}

OsInfo::ArchitectureVariant OsInfo::getArchitecture() const
{
    const QString architecture = getArchitectureString();
    const auto it = m_architectures.constFind(architecture);
    if (it == m_architectures.cend()) {
        // Any name without an entry, such as "arm64", maps to Arch_Unknown.
        qCWarning(lcOsInfo, "No mapping found for architecture '%s'", qUtf8Printable(architecture));
        return Arch_Unknown;
    }
    return it.value();
}

bool OsInfo::equalsCurrentPlatform(QString name) const
{
    // Names must match exactly: "Linux" or "windows" have no entry and give false.
    const auto it = m_platforms.constFind(name);
    if (it == m_platforms.cend())
        return false;
    const OsVariant current = getPlatform();
    if (current == OS_Unknown || it.value() == OS_Unknown)
        return false;
    return it.value() == current || it.value() == OS_Any;
}

bool OsInfo::equalsCurrentArchitecture(QString name) const
{
    const auto it = m_architectures.constFind(name);
    if (it == m_architectures.cend())
        return false;
    // On a host of unknown architecture even "Any" gives false. On an x86_64 host, "any" and
    // "x86_64" give true and "i686" gives false.
    const ArchitectureVariant current = getArchitecture();
    if (current == Arch_Unknown || it.value() == Arch_Unknown)
        return false;
    return it.value() == current || it.value() == Arch_Any;
}
