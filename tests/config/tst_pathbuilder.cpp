/*
 * Checks every PathBuilder path function against the file-system and install layout it is expected
 * to produce, plus the launcher command and the tool-name helper. Path rows hold patterns with
 * `<install>` and `<data>` placeholders. `pathTable` looks up each row's function text in the
 * `pathFunctions` table, calls it, and compares the result with the pattern expanded from the
 * `vqtest::TempRoots` roots. Tests that steer PathBuilder through `VQ_INSTALL_ROOT`,
 * `VQ_DATA_ROOT` or `VQ_SNAP` set them in this process and restore or clear them afterwards.
 * Behaviour that depends on roots stored once per process is checked in a child probe process,
 * started with an environment from `cleanEnvironment`.
 */
#include "config/cppcommon.h"
#include "config/pathbuilder.h"

#include "configprobe_client.h"
#include "vqtest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <unistd.h>

namespace {

// Turns a PathBuilder result into a QString so that QCOMPARE can print both sides when they
// differ.
QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// Every path function without a file-system lookup, by name.
const std::map<QString, std::function<std::string()>> &pathFunctions()
{
    using P = PathBuilder;
    // The table is a function-local static, built on the first call and shared by every test
    // afterwards. Each key must match, character for character, the `function` column of a row in
    // `pathTable_data` or `snapForms_data`. The key text repeats the fixed arguments baked into
    // its lambda; for example, `getPlaylistDefaultFile(4294967295)` passes the largest 32-bit
    // unsigned value to check that it is printed without wrapping.
    static const std::map<QString, std::function<std::string()>> table = {
        {"getDataTemplateDirectory", [] { return P::getDataTemplateDirectory(); }},
        {"getDataTemplatePlaylistDirectory", [] { return P::getDataTemplatePlaylistDirectory(); }},
        {"getDataTemplatePlaylistFile(7)", [] { return P::getDataTemplatePlaylistFile(7); }},
        {"getAddonConfigRoot", [] { return P::getAddonConfigRoot(); }},
        {"getAddonConfigPath(a,e)", [] { return P::getAddonConfigPath("a", "e"); }},
        {"getPresetsRoot", [] { return P::getPresetsRoot(); }},
        {"getPresetsTool(t)", [] { return P::getPresetsTool("t"); }},
        {"getScreenControllerPresetsPath", [] { return P::getScreenControllerPresetsPath(); }},
        {"getApplicationsRoot", [] { return P::getApplicationsRoot(); }},
        {"getApplicationPath(viewer)", [] { return P::getApplicationPath("viewer"); }},
        {"getApplicationVersionPath(viewer,1.0)", [] { return P::getApplicationVersionPath("viewer", "1.0"); }},
        {"getApplicationVersion(viewer,run,1.0)", [] { return P::getApplicationVersion("viewer", "run", "1.0"); }},
        {"getSSHRoot", [] { return P::getSSHRoot(); }},
        {"getIniRoot", [] { return P::getIniRoot(); }},
        {"getMasterConfFile", [] { return P::getMasterConfFile(); }},
        {"getCMSLastKnownFile", [] { return P::getCMSLastKnownFile(); }},
        {"getCMSLastConnectionFile", [] { return P::getCMSLastConnectionFile(); }},
        {"getDatabaseDirectory", [] { return P::getDatabaseDirectory(); }},
        {"getDatabase(config)", [] { return P::getDatabase("config"); }},
        {"getLogRoot", [] { return P::getLogRoot(); }},
        {"getLogDirectory(vqPlayer)", [] { return P::getLogDirectory("vqPlayer"); }},
        {"getAddonLogRoot", [] { return P::getAddonLogRoot(); }},
        {"getAddonLogDirectory(fenkBroker)", [] { return P::getAddonLogDirectory("fenkBroker"); }},
        {"getTmpDirectory", [] { return P::getTmpDirectory(); }},
        {"getCustomContentDirectory", [] { return P::getCustomContentDirectory(); }},
        {"getAppDataDirectory", [] { return P::getAppDataDirectory(); }},
        {"getUpdatesDirectory", [] { return P::getUpdatesDirectory(); }},
        {"getLifelineDataDirectory", [] { return P::getLifelineDataDirectory(); }},
        {"getLifelineRebootDelayFile", [] { return P::getLifelineRebootDelayFile(); }},
        {"getMediaDirectory", [] { return P::getMediaDirectory(); }},
        {"getThumbnailDirectory", [] { return P::getThumbnailDirectory(); }},
        {"getComposerContentDirectory", [] { return P::getComposerContentDirectory(); }},
        {"getTukZipFileDirectory", [] { return P::getTukZipFileDirectory(); }},
        {"getTukZipContentDirectory", [] { return P::getTukZipContentDirectory(); }},
        {"getTukMediaDirectory", [] { return P::getTukMediaDirectory(); }},
        {"getZUBMediaDirectory", [] { return P::getZUBMediaDirectory(); }},
        {"getZipSpotDirectory", [] { return P::getZipSpotDirectory(); }},
        {"getDynamicQmlModulesPath", [] { return P::getDynamicQmlModulesPath(); }},
        {"getOHubPluginZipFileDirectory", [] { return P::getOHubPluginZipFileDirectory(); }},
        {"getSlaveMediaDirectory(s1)", [] { return P::getSlaveMediaDirectory("s1"); }},
        {"getSlaveComposerContentDirectory(s1)", [] { return P::getSlaveComposerContentDirectory("s1"); }},
        {"getSlaveTukZipFileDirectory(s1)", [] { return P::getSlaveTukZipFileDirectory("s1"); }},
        {"getSlaveTukZipContentDirectory(s1)", [] { return P::getSlaveTukZipContentDirectory("s1"); }},
        {"getSlaveTukMediaDirectory(s1)", [] { return P::getSlaveTukMediaDirectory("s1"); }},
        {"getSlaveZipSpotDirectory(s1)", [] { return P::getSlaveZipSpotDirectory("s1"); }},
        {"getSlaveDynamicQmlModulesPath(s1)", [] { return P::getSlaveDynamicQmlModulesPath("s1"); }},
        {"getSlaveOHubPluginZipFileDirectory(s1)", [] { return P::getSlaveOHubPluginZipFileDirectory("s1"); }},
        {"getEPaperCacheDirRoot", [] { return P::getEPaperCacheDirRoot(); }},
        {"getEPaperCacheDirPath(s1)", [] { return P::getEPaperCacheDirPath("s1"); }},
        {"getPlaylistDirectory", [] { return P::getPlaylistDirectory(); }},
        {"getPlaylistFile(main)", [] { return P::getPlaylistFile("main"); }},
        {"getPlaylistDefaultFile(4294967295)", [] { return P::getPlaylistDefaultFile(4294967295u); }},
        {"getSlavePlaylistDirectory(s1)", [] { return P::getSlavePlaylistDirectory("s1"); }},
        {"getSlavePlaylistFile(s1,main)", [] { return P::getSlavePlaylistFile("s1", "main"); }},
        {"getSlavePlaylistDefaultFile(s1,2)", [] { return P::getSlavePlaylistDefaultFile("s1", 2); }},
        {"getPlaytimesDirectory", [] { return P::getPlaytimesDirectory(); }},
        {"getHolidaysFile", [] { return P::getHolidaysFile(); }},
        {"getPlaytimesDefaultFile(3)", [] { return P::getPlaytimesDefaultFile(3); }},
        {"getAddonDataRoot", [] { return P::getAddonDataRoot(); }},
        {"getAddonDataPath(a,e)", [] { return P::getAddonDataPath("a", "e"); }},
        {"getQmlAddonRoot", [] { return P::getQmlAddonRoot(); }},
        {"getQmlAddonPath(clock)", [] { return P::getQmlAddonPath("clock"); }},
        {"getKeysDirectory", [] { return P::getKeysDirectory(); }},
        {"getKeyFile(id_rsa.pem)", [] { return P::getKeyFile("id_rsa.pem"); }},
        {"getScreenConfigDirectory", [] { return P::getScreenConfigDirectory(); }},
        {"getScreenConfigFile(0)", [] { return P::getScreenConfigFile(0); }},
        {"getScreenConfigFile(-1)", [] { return P::getScreenConfigFile(-1); }},
        {"getImageVersionFile", [] { return P::getImageVersionFile(); }},
        {"getImageModVersionFile", [] { return P::getImageModVersionFile(); }},
        {"getImageOriginalPlayerVersionFile", [] { return P::getImageOriginalPlayerVersionFile(); }},
        {"getUdevRulesDirectory", [] { return P::getUdevRulesDirectory(); }},
        {"getUdevRulesFile(99.rules)", [] { return P::getUdevRulesFile("99.rules"); }},
        {"getToolsRoot", [] { return P::getToolsRoot(); }},
        {"getCurrentToolsPath", [] { return P::getCurrentToolsPath(); }},
        {"getUtilBinPath", [] { return P::getUtilBinPath(); }},
        {"getCurrentLauncherPath", [] { return P::getCurrentLauncherPath(); }},
        {"getCurrentLauncher", [] { return P::getCurrentLauncher(); }},
        {"getLauncherInVersion(1.2)", [] { return P::getLauncherInVersion("1.2"); }},
        {"getDBusTarget(1.2)", [] { return P::getDBusTarget("1.2"); }},
        {"getPolicyTarget(1.2)", [] { return P::getPolicyTarget("1.2"); }},
        {"dirToToolVersion(vqPlayer,1.2.3)", [] { return P::dirToToolVersion("vqPlayer", "1.2.3"); }},
        {"pathToToolVersion(vqPlayer,1.2.3)", [] { return P::pathToToolVersion("vqPlayer", "1.2.3"); }},
        {"dirToToolVersion(vqPlayer,current)", [] { return P::dirToToolVersion("vqPlayer", "current"); }},
        {"pathToToolVersion(vqPlayer,current)", [] { return P::pathToToolVersion("vqPlayer", "current"); }},
        {"dirToToolVersion(vqPlayer,Current)", [] { return P::dirToToolVersion("vqPlayer", "Current"); }},
        {"getExternalToolsRoot", [] { return P::getExternalToolsRoot(); }},
        {"getSecretsRoot", [] { return P::getSecretsRoot(); }},
        {"getAddonsRoot", [] { return P::getAddonsRoot(); }},
        {"getToolAddonPath(vqPlayer)", [] { return P::getToolAddonPath("vqPlayer"); }},
        {"getCommonAddonPath", [] { return P::getCommonAddonPath(); }},
        {"getFrameworksRoot", [] { return P::getFrameworksRoot(); }},
        {"pathToFrameworkVersion(Current)", [] { return P::pathToFrameworkVersion("Current"); }},
        {"frameworkPluginsPath(6.4)", [] { return P::frameworkPluginsPath("6.4"); }},
        {"frameworkQmlPath(6.4)", [] { return P::frameworkQmlPath("6.4"); }},
        {"frameworkLibrariesPath(6.4)", [] { return P::frameworkLibrariesPath("6.4"); }},
    };
    // The returned reference stays valid for the rest of the process because it points at the
    // static table.
    return table;
}

// Replaces every occurrence of both placeholders. The pattern is taken by value, so the caller's
// string is left untouched. Example: `<data>/db/config.db` with data `/tmp/d` gives
// `/tmp/d/db/config.db`. Passing an empty QString removes a placeholder; the install-only checks
// use this for `data`.
QString expand(QString pattern, const QString &install, const QString &data)
{
    pattern.replace(QLatin1String("<install>"), install);
    pattern.replace(QLatin1String("<data>"), data);
    return pattern;
}

// Starts from this process's environment and drops the four variables that choose or override the
// roots. A probe child then sees only the variables a row adds, whatever the shell running the
// tests has set.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"VQ_INSTALL_ROOT", "VQ_DATA_ROOT", "VARQUILLE_PATH_PREFIX", "VQ_SNAP"})
        env.remove(QString::fromLatin1(name));
    return env;
}

} // namespace

class TestPathBuilder : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row. `snapForms` sets `VQ_SNAP` and never
    // clears it, so this is what stops the snap forms from leaking into later tests.
    void init()
    {
        qunsetenv("VQ_SNAP");
    }

    // The row tag and the `function` column are the same string, which is also the key into
    // `pathFunctions`. The expected values show where trailing slashes appear and where they do
    // not, for example `getScreenConfigDirectory` versus `getSSHRoot`. The `/etc` paths carry no
    // placeholder because they do not depend on either root. `getScreenConfigFile(-1)` shows that
    // a negative number is appended as it is, giving `default--1.xml`.
    void pathTable_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("expected");
        const QList<QPair<const char *, const char *>> rows = {
            {"getDataTemplateDirectory", "<install>/datatemplate/"},
            {"getDataTemplatePlaylistDirectory", "<install>/datatemplate/ps/"},
            {"getDataTemplatePlaylistFile(7)", "<install>/datatemplate/ps/default-7.xml"},
            {"getAddonConfigRoot", "<install>/addonConfigs/"},
            {"getAddonConfigPath(a,e)", "<install>/addonConfigs/a/e/"},
            {"getPresetsRoot", "<install>/presets/"},
            {"getPresetsTool(t)", "<install>/presets/t/"},
            {"getScreenControllerPresetsPath", "<install>/screencontroller_presets"},
            {"getApplicationsRoot", "<install>/applications"},
            {"getApplicationPath(viewer)", "<install>/applications/viewer"},
            {"getApplicationVersionPath(viewer,1.0)", "<install>/applications/viewer/1.0"},
            {"getApplicationVersion(viewer,run,1.0)", "<install>/applications/viewer/1.0/run"},
            {"getSSHRoot", "<data>/ssh/"},
            {"getIniRoot", "<data>/ini/"},
            {"getMasterConfFile", "<data>/master.conf"},
            {"getCMSLastKnownFile", "<data>/vqRudodidaRuzavave.time"},
            {"getCMSLastConnectionFile", "<data>/.last_server_connection"},
            {"getDatabaseDirectory", "<data>/db/"},
            {"getDatabase(config)", "<data>/db/config.db"},
            {"getLogRoot", "<data>/logs/"},
            {"getLogDirectory(vqPlayer)", "<data>/logs/vqPlayer/"},
            {"getAddonLogRoot", "<data>/logs/addons/"},
            {"getAddonLogDirectory(fenkBroker)", "<data>/logs/addons/fenkBroker/"},
            {"getTmpDirectory", "<data>/tmp/"},
            {"getCustomContentDirectory", "<data>/customcontent/"},
            {"getAppDataDirectory", "<data>/appdata/"},
            {"getUpdatesDirectory", "<data>/updates/"},
            {"getLifelineDataDirectory", "<data>/lifeline/"},
            {"getLifelineRebootDelayFile", "<data>/lifeline/rebootdelay.txt"},
            {"getMediaDirectory", "<data>/media/"},
            {"getThumbnailDirectory", "<data>/media/thumbnails/"},
            {"getComposerContentDirectory", "<data>/media/media/"},
            {"getTukZipFileDirectory", "<data>/media/media/"},
            {"getTukZipContentDirectory", "<data>/media/media/ZipMedia/"},
            {"getTukMediaDirectory", "<data>/media/media/"},
            {"getZUBMediaDirectory", "<data>/media/zub/"},
            {"getZipSpotDirectory", "<data>/media/ZipSpots/"},
            {"getDynamicQmlModulesPath", "<data>/media/qmlmodules/"},
            {"getOHubPluginZipFileDirectory", "<data>/media/"},
            {"getSlaveMediaDirectory(s1)", "<data>/media/slaves/s1/"},
            {"getSlaveComposerContentDirectory(s1)", "<data>/media/slaves/s1/media/"},
            {"getSlaveTukZipFileDirectory(s1)", "<data>/media/slaves/s1/media/"},
            {"getSlaveTukZipContentDirectory(s1)", "<data>/media/slaves/s1/media/ZipMedia/"},
            {"getSlaveTukMediaDirectory(s1)", "<data>/media/slaves/s1/media/"},
            {"getSlaveZipSpotDirectory(s1)", "<data>/media/slaves/s1/ZipSpots/"},
            {"getSlaveDynamicQmlModulesPath(s1)", "<data>/media/slaves/s1/qmlmodules/"},
            {"getSlaveOHubPluginZipFileDirectory(s1)", "<data>/media/slaves/s1/"},
            {"getEPaperCacheDirRoot", "<data>/EPaper/slaves/"},
            {"getEPaperCacheDirPath(s1)", "<data>/EPaper/slaves/s1/"},
            {"getPlaylistDirectory", "<data>/ps/"},
            {"getPlaylistFile(main)", "<data>/ps/main.xml"},
            {"getPlaylistDefaultFile(4294967295)", "<data>/ps/default-4294967295.xml"},
            {"getSlavePlaylistDirectory(s1)", "<data>/ps/slaves/s1/"},
            {"getSlavePlaylistFile(s1,main)", "<data>/ps/slaves/s1/main.xml"},
            {"getSlavePlaylistDefaultFile(s1,2)", "<data>/ps/slaves/s1/default-2.xml"},
            {"getPlaytimesDirectory", "<data>/playtimes/"},
            {"getHolidaysFile", "<data>/playtimes/holidays.json"},
            {"getPlaytimesDefaultFile(3)", "<data>/playtimes/3.xml"},
            {"getAddonDataRoot", "<data>/addons/"},
            {"getAddonDataPath(a,e)", "<data>/addons/a/e/"},
            {"getQmlAddonRoot", "<data>/qmladdons/"},
            {"getQmlAddonPath(clock)", "<data>/qmladdons/clock/"},
            {"getKeysDirectory", "<data>/keys/"},
            {"getKeyFile(id_rsa.pem)", "<data>/keys/id_rsa.pem"},
            {"getScreenConfigDirectory", "<data>/screenconfigs"},
            {"getScreenConfigFile(0)", "<data>/screenconfigs/default-0.xml"},
            {"getScreenConfigFile(-1)", "<data>/screenconfigs/default--1.xml"},
            {"getImageVersionFile", "/etc/vq-image.version"},
            {"getImageModVersionFile", "/etc/vq-image-mod.version"},
            {"getImageOriginalPlayerVersionFile", "/etc/vq-firstplayer.version"},
            {"getUdevRulesDirectory", "/etc/udev/rules.d"},
            {"getUdevRulesFile(99.rules)", "/etc/udev/rules.d/99.rules"},
            {"getToolsRoot", "<install>/tools"},
            {"getCurrentToolsPath", "<install>/tools/current"},
            {"getUtilBinPath", "<install>/tools/current/bin"},
            {"getCurrentLauncherPath", "<install>/tools/current/vqLauncher/"},
            {"getCurrentLauncher", "<install>/tools/current/vqLauncher/vqLauncher"},
            {"getLauncherInVersion(1.2)", "<install>/tools/1.2/vqLauncher/vqLauncher"},
            {"getDBusTarget(1.2)", "<install>/tools/1.2/dbus/com.varquille.current.conf"},
            {"getPolicyTarget(1.2)", "<install>/tools/1.2/polkit/com.varquille.current.rules"},
            {"dirToToolVersion(vqPlayer,1.2.3)", "<install>/tools/1.2.3/vqPlayer"},
            {"pathToToolVersion(vqPlayer,1.2.3)", "<install>/tools/1.2.3/vqPlayer/vqPlayer"},
            {"dirToToolVersion(vqPlayer,current)", "<install>/tools/current/vqPlayer"},
            {"pathToToolVersion(vqPlayer,current)", "<install>/tools/current/vqPlayer/vqPlayer"},
            {"dirToToolVersion(vqPlayer,Current)", "<install>/tools/Current/vqPlayer"},
            {"getExternalToolsRoot", "<install>/externalTools"},
            {"getSecretsRoot", "<install>/secrets"},
            {"getAddonsRoot", "<install>/addons"},
            {"getToolAddonPath(vqPlayer)", "<install>/addons/vqPlayer/"},
            {"getCommonAddonPath", "<install>/addons/common/"},
            {"getFrameworksRoot", "<install>/frameworks"},
            {"pathToFrameworkVersion(Current)", "<install>/frameworks/Current"},
            {"frameworkPluginsPath(6.4)", "<install>/frameworks/6.4/plugins"},
            {"frameworkQmlPath(6.4)", "<install>/frameworks/6.4/qml"},
            {"frameworkLibrariesPath(6.4)", "<install>/frameworks/6.4/lib"},
        };
        // `QTest::newRow` takes the same text as the row's tag, so a failure message names the
        // function that broke.
        for (const auto &row : rows)
            QTest::newRow(row.first) << QString::fromLatin1(row.first) << QString::fromLatin1(row.second);
    }

    // With override roots, which are read anew at each call.
    void pathTable()
    {
        QFETCH(QString, function);
        QFETCH(QString, expected);
        // The lookup uses `find` rather than `at`, so a row whose text has no table entry fails
        // the check below and reports the name, instead of throwing.
        const auto it = pathFunctions().find(function);
        QVERIFY2(it != pathFunctions().end(), qPrintable(function));
        // The roots are read at test time, and the expected path is built from the same roots
        // PathBuilder reads. Rows therefore stay independent of where the temporary roots were
        // created.
        const QString install = vqtest::TempRoots::instance()->installRoot();
        const QString data = vqtest::TempRoots::instance()->dataRoot();
        QCOMPARE(q(it->second()), expand(expected, install, data));
    }

    // Every data-side path follows a changed data root at its next call.
    void pathsFollowChangedOverride()
    {
        const QByteArray saved = qgetenv("VQ_DATA_ROOT");
        // From here on, data paths must use this value even though other calls have already run
        // earlier in the process.
        qputenv("VQ_DATA_ROOT", "/srv/other");
        QCOMPARE(q(PathBuilder::getDatabase("config")), QStringLiteral("/srv/other/db/config.db"));
        QCOMPARE(q(PathBuilder::getEPaperCacheDirRoot()), QStringLiteral("/srv/other/EPaper/slaves/"));
        // The override is used verbatim, trailing slash included. Joining `/keys/k` onto it gives
        // the doubled slash below, which pins that nothing normalises the path.
        qputenv("VQ_DATA_ROOT", "/srv/inst/");
        QCOMPARE(q(PathBuilder::getKeyFile("k")), QStringLiteral("/srv/inst//keys/k"));
        // Puts back the value saved at the start, so later tests run with the data root they had
        // before.
        qputenv("VQ_DATA_ROOT", saved);
    }

    // Only the framework and tool-version functions have snap forms. Each `function` value is a
    // `pathFunctions` key. The version argument (`6.4`, `1.2.3` or `current`) does not appear in
    // any expected value, and the tool name appears only in the file form, as `bin/vqPlayer`.
    void snapForms_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plugins") << "frameworkPluginsPath(6.4)"
                                 << "/snap/vqplayer/current/usr/lib/x86_64-linux-gnu/qt5/plugins";
        QTest::newRow("qml") << "frameworkQmlPath(6.4)" << "/snap/vqplayer/current/usr/lib/x86_64-linux-gnu/qt5/qml";
        QTest::newRow("lib") << "frameworkLibrariesPath(6.4)" << "/snap/vqplayer/current/usr/lib/x86_64-linux-gnu";
        QTest::newRow("tool dir") << "dirToToolVersion(vqPlayer,1.2.3)" << "/snap/vqplayer/current/bin";
        QTest::newRow("tool path") << "pathToToolVersion(vqPlayer,current)" << "/snap/vqplayer/current/bin/vqPlayer";
    }

    // The snap forms are chosen by VQ_SNAP at the moment of the call.
    void snapForms()
    {
        QFETCH(QString, function);
        QFETCH(QString, expected);
        // Set just before the call, because the comment above says the form is chosen at call
        // time. `init` clears it again before the next test.
        qputenv("VQ_SNAP", "1");
        // `at` throws `std::out_of_range` if a row names a function missing from the table.
        QCOMPARE(q(pathFunctions().at(function)()), expected);
    }

    // Each row gives the inputs to `getLauncherCommand` and the expected program pattern and
    // argument list. An empty version or `current` selects the current launcher, while `1.2`
    // selects that version's launcher. With `runAsUser` false, the extra text follows `-b`. In the
    // `vqPlayer2` row it becomes `-t vqPlayer -u 1000 -a "-n 1"`. `noUserSwitch` true leaves only
    // `-t` and the tool, even with `runAsUser` true.
    void launcherCommand_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("runAsUser");
        QTest::addColumn<bool>("noUserSwitch");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");

        // Program pattern shared by every row that does not name a concrete version.
        const QString current = QStringLiteral("<install>/tools/current/vqLauncher/vqLauncher");
        QTest::newRow("player2 as user") << "vqPlayer2" << "" << true << false << "" << current
                                         << QStringList{"-t", "vqPlayer", "-u", "1000", "-a", "\"-n 1\""};
        QTest::newRow("version and extra") << "vqPlayer" << "1.2" << false << false << "-x 1"
                                           << "<install>/tools/1.2/vqLauncher/vqLauncher"
                                           << QStringList{"-t", "vqPlayer", "-b", "\"-x 1\""};
        QTest::newRow("no user switch") << "vqTool" << "current" << true << true << "" << current
                                        << QStringList{"-t", "vqTool"};
        // The input `a" ; rm -rf / "b` must come out as `"a\" ; rm -rf / \"b"`. Each inner quote
        // gets a backslash and the whole text is wrapped in quotes, so the semicolon stays inside
        // one quoted word.
        QTest::newRow("quote escaped") << "vqTool" << "" << false << false << "a\" ; rm -rf / \"b" << current
                                       << QStringList{"-t", "vqTool", "-b", "\"a\\\" ; rm -rf / \\\"b\""};
        // The input is `a`, backslash, quote, space, `b`. The expected output `"a\\\" b"` shows
        // the backslash doubled and the quote escaped as separate steps. Escaping quotes first and
        // backslashes second would also double the backslash added for the quote.
        QTest::newRow("backslash escaped") << "vqTool" << "" << false << false << "a\\\" b" << current
                                           << QStringList{"-t", "vqTool", "-b", "\"a\\\\\\\" b\""};
        // The newline must become the two characters backslash and `n`. The extra text therefore
        // cannot start a new line, such as one beginning `ExecStartPre=`, wherever the command
        // line is written out.
        QTest::newRow("newline escaped") << "vqTool" << "" << false << false << "a\nExecStartPre=/bin/x" << current
                                         << QStringList{"-t", "vqTool", "-b", "\"a\\nExecStartPre=/bin/x\""};
    }

    void launcherCommand()
    {
        QFETCH(QString, tool);
        QFETCH(QString, version);
        QFETCH(bool, runAsUser);
        QFETCH(bool, noUserSwitch);
        QFETCH(QString, extra);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);

        // The result is a pair: `first` is the argument vector compared with `arguments`, and
        // `second` is the program path.
        const auto command = PathBuilder::getLauncherCommand(tool.toStdString(), version.toStdString(), runAsUser,
                                                             noUserSwitch, extra.toStdString());
        QStringList actual;
        for (const std::string &argument : command.first)
            actual << q(argument);
        QCOMPARE(actual, arguments);
        // The program path only ever uses the install root, so the data placeholder is expanded
        // with an empty string.
        QCOMPARE(q(command.second), expand(program, vqtest::TempRoots::instance()->installRoot(), QString()));
    }

    // An escaped extra argument stays one argument when the command line is split the
    // way a shell or a service manager splits it.
    void launcherArgumentStaysOneWord()
    {
        // The extra text holds a quote, a space, another quote and a trailing backslash, which are
        // the characters the escaping must handle together. With `runAsUser` false, the escaped
        // word is element 3, after `-t`, `vqTool` and `-b`.
        const auto command = PathBuilder::getLauncherCommand("vqTool", "", false, false, "x\" \"y\\");
        QProcess sh;
        // The escaped word is pasted into the script text, so `sh` parses it as shell source. One
        // bracketed output line proves the word stayed whole, and its content proves it decodes
        // back to the original text.
        sh.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("for a in %1; do echo \"[$a]\"; done")
                                                .arg(q(command.first.at(3)))});
        // Fails if `sh` cannot be started or does not finish within the default wait.
        QVERIFY(sh.waitForFinished());
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), QStringLiteral("[x\" \"y\\]\n"));
    }

    // `setup` chooses what `frameworks/current` is. A link to `6.8.3`, whether absolute or
    // relative, resolves to that version. A link into another directory keeps only the target's
    // last component (`6.9.0`) under the install root's `frameworks`. A plain directory, a missing
    // entry or a dangling link all fall back to the literal `current` path.
    void currentResolution_data()
    {
        QTest::addColumn<QString>("setup"); // link | dir | missing | dangling | foreign | relative
        QTest::addColumn<QString>("expectedFramework");
        QTest::newRow("link") << "link" << "<install>/frameworks/6.8.3";
        QTest::newRow("relative link") << "relative" << "<install>/frameworks/6.8.3";
        QTest::newRow("foreign target") << "foreign" << "<install>/frameworks/6.9.0";
        QTest::newRow("plain directory") << "dir" << "<install>/frameworks/current";
        QTest::newRow("missing") << "missing" << "<install>/frameworks/current";
        QTest::newRow("dangling link") << "dangling" << "<install>/frameworks/current";
    }

    void currentResolution()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expectedFramework);
        // Both directories are removed when the test function returns. `elsewhere` is only used by
        // the `foreign` row.
        QTemporaryDir installDir;
        QTemporaryDir elsewhere;
        const QByteArray saved = qgetenv("VQ_INSTALL_ROOT");
        // Points the install root at the temporary directory, so that the links made below are the
        // ones PathBuilder resolves.
        qputenv("VQ_INSTALL_ROOT", installDir.path().toUtf8());
        const QString install = installDir.path();
        const QString frameworks = install + QStringLiteral("/frameworks");
        // `6.8.3` is created for every row, so that the `link` and `relative` rows have a real
        // target. The `dangling` row links to `7.0`, which is never created. The `missing` row
        // matches no branch below, so no `current` entry exists.
        QVERIFY(QDir().mkpath(frameworks + QStringLiteral("/6.8.3")));
        const QString entry = frameworks + QStringLiteral("/current");
        if (setup == QLatin1String("link"))
            QVERIFY(QFile::link(frameworks + QStringLiteral("/6.8.3"), entry));
        else if (setup == QLatin1String("relative"))
            QVERIFY(::symlink("6.8.3", entry.toUtf8().constData()) == 0);
        else if (setup == QLatin1String("foreign")) {
            QVERIFY(QDir().mkpath(elsewhere.path() + QStringLiteral("/6.9.0")));
            QVERIFY(QFile::link(elsewhere.path() + QStringLiteral("/6.9.0"), entry));
        } else if (setup == QLatin1String("dir"))
            QVERIFY(QDir().mkpath(entry));
        else if (setup == QLatin1String("dangling"))
            QVERIFY(QFile::link(frameworks + QStringLiteral("/7.0"), entry));

        const QString expected = expand(expectedFramework, install, QString());
        // All three entry points must agree. The plugins path is the resolved framework directory
        // plus `/plugins`.
        QCOMPARE(q(PathBuilder::getCurrentFrameworksPath()), expected);
        QCOMPARE(q(PathBuilder::pathToFrameworkVersion("current")), expected);
        QCOMPARE(q(PathBuilder::frameworkPluginsPath("current")), expected + QStringLiteral("/plugins"));
        qputenv("VQ_INSTALL_ROOT", saved);
    }

    // Before the `current` link exists, the literal `.../clock/current` is returned even though
    // nothing is there. Once it links to `2.0`, the resolved version directory is returned
    // instead, with no caching between the two calls.
    void currentAddon()
    {
        QTemporaryDir installDir;
        const QByteArray saved = qgetenv("VQ_INSTALL_ROOT");
        qputenv("VQ_INSTALL_ROOT", installDir.path().toUtf8());
        const QString clock = installDir.path() + QStringLiteral("/addons/common/clock");
        QVERIFY(QDir().mkpath(clock + QStringLiteral("/2.0")));
        QCOMPARE(q(PathBuilder::getCurrentAddonsPath("common", "clock")), clock + QStringLiteral("/current"));
        QVERIFY(QFile::link(clock + QStringLiteral("/2.0"), clock + QStringLiteral("/current")));
        QCOMPARE(q(PathBuilder::getCurrentAddonsPath("common", "clock")), clock + QStringLiteral("/2.0"));
        qputenv("VQ_INSTALL_ROOT", saved);
    }

    // The rows show that `vq` is prepended unconditionally: an empty name gives just `vq`, and a
    // name that already starts with `vq` gets a second prefix.
    void prefixedToolname_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Player" << "vqPlayer";
        QTest::newRow("empty") << "" << "vq";
        QTest::newRow("already prefixed") << "vqPlayer" << "vqvqPlayer";
    }

    void prefixedToolname()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(q(CppCommon::prefixedToolname(name.toStdString())), expected);
    }

    // Built-in roots are computed once per process: each row runs in a fresh process.
    void builtInRoots_data()
    {
        // Each entry is `NAME=VALUE` and is added to a cleaned environment for the probe child.
        QTest::addColumn<QStringList>("environment"); // NAME=VALUE
        QTest::addColumn<QString>("install");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("cache");

        // The cache root always derives from the built-in install location, ends with a slash, and
        // ignores `VQ_INSTALL_ROOT` and `VQ_DATA_ROOT`.
        QTest::newRow("default") << QStringList{} << "/opt/varquille" << "/opt/varquille/data"
                                 << "/opt/varquille/cache/";
        QTest::newRow("snap") << QStringList{"VQ_SNAP=1"} << "/var/snap/vqplayer/common"
                              << "/var/snap/vqplayer/common/data" << "/var/snap/vqplayer/common/cache/";
        // `VQ_SNAP=false` still selects the snap roots. Only the empty value in the next row does
        // not, so any non-empty value counts.
        QTest::newRow("snap false") << QStringList{"VQ_SNAP=false"} << "/var/snap/vqplayer/common"
                                    << "/var/snap/vqplayer/common/data" << "/var/snap/vqplayer/common/cache/";
        QTest::newRow("snap empty") << QStringList{"VQ_SNAP="} << "/opt/varquille" << "/opt/varquille/data"
                                    << "/opt/varquille/cache/";
        // The prefix is prepended to the whole built-in path, and the next row shows the same for
        // the snap paths.
        QTest::newRow("prefix") << QStringList{"VARQUILLE_PATH_PREFIX=/tmp/box"} << "/tmp/box/opt/varquille"
                                << "/tmp/box/opt/varquille/data" << "/tmp/box/opt/varquille/cache/";
        QTest::newRow("prefix and snap") << QStringList{"VARQUILLE_PATH_PREFIX=/tmp/box", "VQ_SNAP=1"}
                                         << "/tmp/box/var/snap/vqplayer/common"
                                         << "/tmp/box/var/snap/vqplayer/common/data"
                                         << "/tmp/box/var/snap/vqplayer/common/cache/";
        // The install override replaces only the install root and does not get the prefix. Data
        // and cache keep the prefixed built-in paths.
        QTest::newRow("install override") << QStringList{"VQ_INSTALL_ROOT=/srv/inst", "VARQUILLE_PATH_PREFIX=/tmp/box"}
                                          << "/srv/inst" << "/tmp/box/opt/varquille/data"
                                          << "/tmp/box/opt/varquille/cache/";
        QTest::newRow("data override") << QStringList{"VQ_DATA_ROOT=/srv/data"} << "/opt/varquille" << "/srv/data"
                                       << "/opt/varquille/cache/";
        // The override is returned exactly as given, trailing slash included.
        QTest::newRow("override keeps slash") << QStringList{"VQ_INSTALL_ROOT=/srv/inst/"} << "/srv/inst/"
                                              << "/opt/varquille/data" << "/opt/varquille/cache/";
    }

    void builtInRoots()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, install);
        QFETCH(QString, data);
        QFETCH(QString, cache);
        // Starting from a cleaned environment keeps the host's own root variables out of every
        // row.
        QProcessEnvironment env = cleanEnvironment();
        for (const QString &entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        // Runs the probe in a fresh process, so the once-per-process built-in roots are computed
        // from this row's environment alone. `find` returns the JSON object reported for the
        // `roots` operation.
        const ProbeRun run = runProbe({QStringLiteral("roots")}, env);
        QCOMPARE(run.exitCode, 0);
        const QJsonObject roots = run.find(QStringLiteral("roots"));
        QCOMPARE(roots.value(QStringLiteral("install")).toString(), install);
        QCOMPARE(roots.value(QStringLiteral("data")).toString(), data);
        QCOMPARE(roots.value(QStringLiteral("cache")).toString(), cache);
    }

    // An override is read anew at each call until a call finds it empty; then the
    // built-in root is stored and later overrides are ignored. Likewise VQ_SNAP and the
    // prefix count only until a root is stored.
    void rootCaching()
    {
        // The probe runs these operations in order: `setenv NAME VALUE`, `unsetenv NAME`, and
        // `roots`, which records one result. The four `roots` produce `/a`, then `/b`, then the
        // prefixed built-in data root once the override is gone. The last `roots`, after `/c`,
        // `VQ_SNAP` and a new prefix, still reports the stored roots.
        const QStringList ops = {
            "setenv", "VQ_DATA_ROOT", "/a", "roots",
            "setenv", "VQ_DATA_ROOT", "/b", "roots",
            "unsetenv", "VQ_DATA_ROOT", "roots",
            "setenv", "VQ_DATA_ROOT", "/c", "setenv", "VQ_SNAP", "1",
            "setenv", "VARQUILLE_PATH_PREFIX", "/tmp/other", "roots",
        };
        QProcessEnvironment env = cleanEnvironment();
        // The prefix is in place from the start, so the roots stored at the third `roots` carry
        // `/tmp/box`.
        env.insert(QStringLiteral("VARQUILLE_PATH_PREFIX"), QStringLiteral("/tmp/box"));
        const ProbeRun run = runProbe(ops, env);
        QCOMPARE(run.exitCode, 0);
        // Exactly one result per `roots` operation.
        QCOMPARE(run.results.size(), 4);
        QCOMPARE(run.at(0).value("data").toString(), QStringLiteral("/a"));
        QCOMPARE(run.at(1).value("data").toString(), QStringLiteral("/b"));
        QCOMPARE(run.at(2).value("data").toString(), QStringLiteral("/tmp/box/opt/varquille/data"));
        QCOMPARE(run.at(3).value("data").toString(), QStringLiteral("/tmp/box/opt/varquille/data"));
        // Install and cache were stored together with data, so the later `VQ_SNAP` and prefix
        // leave them unchanged as well.
        QCOMPARE(run.at(3).value("install").toString(), QStringLiteral("/tmp/box/opt/varquille"));
        QCOMPARE(run.at(3).value("cache").toString(), QStringLiteral("/tmp/box/opt/varquille/cache/"));
        // The desktop-entry directory is stored too; the polkit directory follows the prefix.
        QCOMPARE(run.at(3).value("shortcut").toString(), QStringLiteral("/tmp/box/usr/share/applications"));
        // The polkit directory shows the later prefix `/tmp/other`, so it reads the prefix at each
        // call instead of using the stored roots.
        QCOMPARE(run.at(3).value("policy").toString(), QStringLiteral("/tmp/other/etc/polkit-1/rules.d/"));
    }
};

VQ_TEST_MAIN(TestPathBuilder)
#include "tst_pathbuilder.moc"
