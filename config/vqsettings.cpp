/*
 * Builds INI settings objects on QSettings. The file-name constructor opens the given file
 * directly. The name-and-scope constructor first has init() point Qt's user and system INI paths
 * at the data "ini" root and the install "presets" root, so the scope picks which of the two
 * directories the name resolves in.
 */
#include "config/vqsettings.h"

#include "config/pathbuilder.h"

Q_LOGGING_CATEGORY(lcVqSettings, "config.settings")

namespace vq {

bool VqSettings::mPathsInitialized = false;

VqSettings::VqSettings(const QString &fileName, QObject *parent)
    : QSettings(fileName, QSettings::IniFormat, parent)
{
}

VqSettings::VqSettings(const QString &name, Scope scope, QObject *parent)
    : QSettings(QSettings::IniFormat, initQSettingsScope(scope), name, QString(), parent)
{
}

void VqSettings::init()
{
    mPathsInitialized = true;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromUtf8(PathBuilder::getIniRoot().c_str()));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope,
                       QString::fromUtf8(PathBuilder::getPresetsRoot().c_str()));
}

QSettings::Scope VqSettings::initQSettingsScope(Scope scope)
{
    // This runs in the constructor's initializer list, before the QSettings base is built, so the
    // paths are already set when Qt resolves the name. Only the first call sets them.
    if (!mPathsInitialized)
        init();
    return scope == SystemScope ? QSettings::SystemScope : QSettings::UserScope;
}

void VqSettings::syncAndReport()
{
    sync();
    // sync() both writes and rereads the file, so status() reports either a write failure or a
    // format error.
    if (status() != QSettings::NoError)
        qCCritical(lcVqSettings, "Could not write settings to '%s' (status %d)", qUtf8Printable(fileName()),
                   static_cast<int>(status()));
}

AddonSettings::AddonSettings(const QString &fileName, QObject *parent)
    : VqSettings(fileName, parent)
{
}

} // namespace vq
