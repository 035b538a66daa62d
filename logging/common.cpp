/*
 * Prepares the process environment before configuration. setupSystem fills in the user, display,
 * Wayland and version variables and derives QTDIR from them. initializeRuntime then adds the Qt
 * plugin folder under QTDIR, seeds rand and starts ShutdownHelper. initialize runs all of that
 * before handing the name and custom config to Config.
 */
#include "logging/common.h"

#include "config/config.h"
#include "config/cppcommon.h"
#include "config/pathbuilder.h"
#include "logging/shutdownhelper.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <ctime>

#include <pwd.h>
#include <unistd.h>

namespace {

// An absent variable only; an empty value counts as present.
void setIfAbsent(const char *name, const QByteArray &value)
{
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, value);
}

// An absent or empty variable.
void setIfEmpty(const char *name, const QByteArray &value)
{
    if (qEnvironmentVariableIsEmpty(name))
        qputenv(name, value);
}

void setup_system()
{
    Common::setupSystem(::getuid());
}

} // namespace

void Common::setupSystem(unsigned int realUserId)
{
    // Root (0) borrows user 1000's home and shell, but XDG_RUNTIME_DIR below still uses the real
    // id, so root gets /run/user/0.
    const uid_t actingUser = realUserId == 0 ? uid_t(1000) : uid_t(realUserId);
    // With no passwd entry, XAUTHORITY, HOME and SHELL stay as they were.
    if (const struct passwd *entry = ::getpwuid(actingUser)) {
        const QByteArray home(entry->pw_dir ? entry->pw_dir : "");
        const QByteArray shell(entry->pw_shell ? entry->pw_shell : "");
        // setIfAbsent keeps a variable that is already set, even an empty one.
        setIfAbsent("XAUTHORITY", home + "/.Xauthority");
        setIfAbsent("HOME", home);
        setIfAbsent("SHELL", shell);
    }

    setIfEmpty("DISPLAY", ":0");
    setIfEmpty("XDG_RUNTIME_DIR", QByteArray("/run/user/") + QByteArray::number(realUserId));

    // Only a non-empty WAYLAND_DISPLAY selects wayland and drops the scale factors; a
    // QT_QPA_PLATFORM already set is kept.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        setIfAbsent("QT_QPA_PLATFORM", "wayland");
        qunsetenv("QT_SCREEN_SCALE_FACTORS");
    }

    setIfEmpty("VQ_FW_VERSION", "current");
    setIfEmpty("VQ_TOOL_VERSION", "current");

    // VQ_FW_VERSION is non-empty here ("current" by default), so the framework path always gets a
    // version.
    if (qEnvironmentVariableIsEmpty("QTDIR")) {
        const std::string version = qgetenv("VQ_FW_VERSION").toStdString();
        const QString framework = QString::fromStdString(PathBuilder::pathToFrameworkVersion(version));
        qputenv("QTDIR", framework.toLocal8Bit());
    }
}

void Common::initialize(const QString &name)
{
    initialize(name, nullptr);
}

void Common::initialize(const QString &name, CustomConfig *customConfig)
{
    initializeRuntime(name);
    Config::initialize(name, customConfig);
}

void Common::initializeRuntime(const QString &name)
{
    // Runs first so that QTDIR is set before the plugin path is taken from it.
    setup_system();
    std::srand(unsigned(std::time(nullptr)));
    if (!qEnvironmentVariableIsEmpty("QTDIR")) {
        // absolutePath resolves a relative QTDIR against the current directory.
        const QString qtDir = QDir(qEnvironmentVariable("QTDIR")).absolutePath();
        QCoreApplication::addLibraryPath(qtDir + QStringLiteral("/plugins/"));
    }
    ShutdownHelper::initialize(name);
}

QString Common::prefixedToolname(const QString &name)
{
    return QString::fromStdString(CppCommon::prefixedToolname(name.toStdString()));
}
