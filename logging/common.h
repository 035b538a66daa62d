#pragma once
// The start-up frame shared by every program of the box: completes the
// process environment, seeds the C random generator, makes the framework's Qt
// plug-ins reachable, installs the signal handling and opens the configuration.

#include <QString>

class CustomConfig;

class Common
{
public:
    static void initialize(const QString &name);
    static void initialize(const QString &name, CustomConfig *customConfig);
    static void initializeRuntime(const QString &name);
    static QString prefixedToolname(const QString &name);

    // The environment step for a process whose real user id is realUserId
    // (root acts for the box user 1000). initializeRuntime runs it with getuid().
    static void setupSystem(unsigned int realUserId);
};
