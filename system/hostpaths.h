#pragma once
// The one table through which the box's tools reach fixed places of their host:
// files and folders under /proc, /sys, /etc, /usr/share/zoneinfo, /dev, and the
// outside programs they start (reboot, systemctl, sensors, ...).
//
// In production every lookup returns the fixed path unchanged. Tests point the
// table at a temporary root and a folder of fake programs through the seam in
// system/hostpaths_testing.h; production code never calls that seam and no
// environment variable changes the table.

#include <QString>

class HostPaths
{
public:
    // A fixed absolute host path ("/proc/meminfo", "/etc/hosts", "/dev/sda").
    // Under a test root: the same path below that root.
    static QString path(const QString &fixedPath);

    // An outside program, by its fixed absolute path ("/sbin/reboot") or by
    // its bare name ("systemctl", looked up in PATH by the starter).
    // Under test programs: <fake bin folder>/<base name>; a program the test
    // did not provide resolves to a path that does not exist, so nothing real
    // is ever started while the table is redirected.
    static QString program(const QString &fixedProgram);

    // True while a test has redirected the table.
    static bool redirected();
};
