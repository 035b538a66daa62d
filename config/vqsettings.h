#pragma once

#include <QLoggingCategory>
#include <QSettings>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcVqSettings)

namespace vq {

// INI settings files of the box: user scope in <data>/ini/, system scope (the
// installation's presets) in <install>/presets/.
class VqSettings : public QSettings
{
public:
    enum Scope { UserScope = 0, SystemScope = 1 };

    VqSettings(const QString &fileName, QObject *parent);
    VqSettings(const QString &name, Scope scope, QObject *parent);

    // Hands the two directories to Qt for every later INI settings object of the process.
    static void init();
    static QSettings::Scope initQSettingsScope(Scope scope);

protected:
    // Writes pending changes to the file and reports a write that failed.
    void syncAndReport();

private:
    static bool mPathsInitialized;
};

class AddonSettings : public VqSettings
{
    Q_OBJECT
public:
    explicit AddonSettings(const QString &fileName, QObject *parent = nullptr);
};

} // namespace vq
