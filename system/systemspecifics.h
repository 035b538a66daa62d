#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcSystemSpecifics)

// The Linux host layer: static functions only.
class SystemSpecifics
{
public:
    // Gives path (never a link's target) to the box user 1000:1000 when the process runs as root.
    static void chownToUser(const QString &path);
    // Gives path (never a link's target) to root 0:0.
    static void chownToSystem(const QString &path);
    // True when the real user id of the process is 0.
    static bool hasRootPriviliges();
};
