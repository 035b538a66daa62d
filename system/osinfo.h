#pragma once
// Names of operating systems and processor architectures, and whether a name
// matches the host.

#include <QMap>
#include <QObject>
#include <QString>

class OsInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(OsInfo::OsVariant operatingsystem READ getPlatform CONSTANT)
    Q_PROPERTY(OsInfo::ArchitectureVariant architecture READ getArchitecture CONSTANT)
public:
    enum OsVariant {
        OS_Unknown = 0,
        OS_Any = 1,
        OS_GNULinux = 2,
        OS_Windows = 3,
    };
    Q_ENUM(OsVariant)

    enum ArchitectureVariant {
        Arch_Unknown = 0,
        Arch_Any = 1,
        Arch_x86_64 = 2,
        Arch_i686 = 3,
        Arch_armv6 = 4,
        Arch_armv7 = 5,
        Arch_aarch64 = 6,
    };
    Q_ENUM(ArchitectureVariant)

    explicit OsInfo(QObject *parent = nullptr);

    static OsInfo *Instance();

    OsInfo::OsVariant getPlatform() const;
    QString getPlatformString() const;
    QString getArchitectureString() const;
    OsInfo::ArchitectureVariant getArchitecture() const;
    bool equalsCurrentPlatform(QString name) const;
    bool equalsCurrentArchitecture(QString name) const;

protected:
    // The architecture text of the host; virtual so that another host can be shown.
    virtual QString currentArchitecture() const;

private:
    QMap<QString, OsInfo::ArchitectureVariant> m_architectures;
    QMap<QString, OsInfo::OsVariant> m_platforms;
};
