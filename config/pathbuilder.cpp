/*
 * Turns the install, data and cache roots into every file system path the programs use, returned
 * as plain strings. The install and data roots yield to VQ_INSTALL_ROOT and VQ_DATA_ROOT until
 * their built-in value has been stored. The built-in base switches to a snap layout when VQ_SNAP
 * is set and is preceded by VARQUILLE_PATH_PREFIX. All other paths are joined onto a root, so once
 * a root is stored every path derived from it stays fixed for the life of the process. Apart from
 * the calls to FileHandling::isValidCurrent, the functions only join strings and query
 * EnvironmentHandling.
 */
#include "config/pathbuilder.h"

#include "system/environmenthandling.h"
#include "system/filehandling.h"

#include <mutex>

namespace {

const std::string SnapName = "vqplayer";
// Name of the entry that stands for the active version; a version equal to it is handled apart in
// dirToToolVersion and pathToFrameworkVersion.
const std::string Current = "current";

// A root computed once and then kept for the life of the process.
struct StoredRoot
{
    std::mutex mutex;
    std::string value;

    // An empty value means nothing is stored, so a compute that returns an empty string is run
    // again on the next call.
    template<typename Compute>
    std::string get(Compute compute)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (value.empty())
            value = compute();
        return value;
    }

    // Copies the value under the lock and never computes; returns false while nothing is stored.
    bool load(std::string &out)
    {
        std::lock_guard<std::mutex> lock(mutex);
        out = value;
        return !out.empty();
    }
};

enum class Root { Install, Data, Cache, Shortcut, Count };

// Returns a reference to one shared slot, so every caller for a Root sees the same stored value.
StoredRoot &storedRoot(Root which)
{
    // One slot per Root before Count; as a function-local static the array is built once, on first
    // use, even when threads race.
    static StoredRoot roots[static_cast<int>(Root::Count)];
    return roots[static_cast<int>(which)];
}

// A built-in root once stored is kept; until then a set variable overrides it.
template<typename Compute>
std::string overridableRoot(Root which, const char *variable, Compute compute)
{
    // A stored value wins over the variable. The variable is read on each call and never stored,
    // so it can change between calls. Once a call finds it unset, however, the built-in value is
    // stored and later settings of the variable are ignored.
    std::string stored;
    if (storedRoot(which).load(stored))
        return stored;
    const std::string override = EnvironmentHandling::get(variable);
    if (!override.empty())
        return override;
    return storedRoot(which).get(compute);
}

bool isSnap()
{
    return !EnvironmentHandling::get("VQ_SNAP").empty();
}

// Read straight from the environment at each call.
std::string pathPrefix()
{
    return EnvironmentHandling::get("VARQUILLE_PATH_PREFIX");
}

std::string builtInBase()
{
    const std::string prefix = pathPrefix();
    // The prefix and VQ_SNAP are read anew at each call, but only the first result per root is
    // kept. A later change therefore still reaches getPolicyRoot, getDBusConfigRoot and
    // dirToToolVersion, but not a root already stored.
    return isSnap() ? prefix + "/var/snap/" + SnapName + "/common" : prefix + "/opt/varquille";
}

std::string snapLibraries()
{
    // An absolute path that is not preceded by the prefix.
    return "/snap/" + SnapName + "/current/usr/lib/x86_64-linux-gnu";
}

// Keeps a text inside the double quotes it is placed in.
std::string quotedArgument(const std::string &text)
{
    // Only backslash, double quote, newline and carriage return are escaped; the text a"b becomes
    // "a\"b" with the outer quotes. Other characters, other control characters included, pass
    // unchanged.
    std::string result = "\"";
    for (const char c : text) {
        switch (c) {
        case '\\':
            result += "\\\\";
            break;
        case '"':
            result += "\\\"";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        default:
            result += c;
        }
    }
    result += '"';
    return result;
}

} // namespace

// ---- Roots --------------------------------------------------------------------------------

std::string PathBuilder::getInstallRoot()
{
    return overridableRoot(Root::Install, "VQ_INSTALL_ROOT", [] { return builtInBase(); });
}

std::string PathBuilder::getDataRoot()
{
    return overridableRoot(Root::Data, "VQ_DATA_ROOT", [] { return builtInBase() + "/data"; });
}

std::string PathBuilder::getCacheRoot()
{
    // The cache root takes no variable override and ends in a slash, so getCacheTool appends the
    // tool directly: tool vqPlayer gives <base>/cache/vqPlayer/.
    return storedRoot(Root::Cache).get([] { return builtInBase() + "/cache/"; });
}

// ---- System locations ---------------------------------------------------------------------

std::string PathBuilder::getImageVersionFile() { return "/etc/vq-image.version"; }
std::string PathBuilder::getImageModVersionFile() { return "/etc/vq-image-mod.version"; }
std::string PathBuilder::getImageOriginalPlayerVersionFile() { return "/etc/vq-firstplayer.version"; }
std::string PathBuilder::getUdevRulesDirectory() { return "/etc/udev/rules.d"; }
// The udev and image paths are fixed and ignore the prefix; the policy and D-Bus paths read the
// prefix at each call.
std::string PathBuilder::getUdevRulesFile(const std::string &name) { return getUdevRulesDirectory() + "/" + name; }
std::string PathBuilder::getPolicyRoot() { return pathPrefix() + "/etc/polkit-1/rules.d/"; }
std::string PathBuilder::getPolicySymlink() { return getPolicyRoot() + "com.varquille.current.rules"; }
std::string PathBuilder::getDBusConfigRoot() { return pathPrefix() + "/etc/dbus-1/system.d/"; }
std::string PathBuilder::getDBusSymlink() { return getDBusConfigRoot() + "com.varquille.current.conf"; }

std::string PathBuilder::getDefaultShortcutDirectory()
{
    // Stored on first use, so unlike the policy paths it keeps the prefix seen at that first call.
    return storedRoot(Root::Shortcut).get([] { return pathPrefix() + "/usr/share/applications"; });
}

std::string PathBuilder::createShortcutPath(const std::string &name)
{
    return getDefaultShortcutDirectory() + "/" + name + ".desktop";
}

// ---- Cache --------------------------------------------------------------------------------

std::string PathBuilder::getCacheTool(const std::string &tool) { return getCacheRoot() + tool + "/"; }

// ---- Tools and launcher -------------------------------------------------------------------

std::string PathBuilder::getToolsRoot() { return getInstallRoot() + "/tools"; }
std::string PathBuilder::getCurrentToolsPath() { return getToolsRoot() + "/" + Current; }
std::string PathBuilder::getUtilBinPath() { return getCurrentToolsPath() + "/bin"; }
std::string PathBuilder::getCurrentLauncherPath() { return getCurrentToolsPath() + "/vqLauncher/"; }
std::string PathBuilder::getCurrentLauncher() { return getCurrentLauncherPath() + "vqLauncher"; }

std::string PathBuilder::getLauncherInVersion(const std::string &version)
{
    // Always the vqLauncher binary inside the named version directory.
    return getToolsRoot() + "/" + version + "/vqLauncher/vqLauncher";
}

std::string PathBuilder::getDBusTarget(const std::string &version)
{
    return getToolsRoot() + "/" + version + "/dbus/com.varquille.current.conf";
}

std::string PathBuilder::getPolicyTarget(const std::string &version)
{
    return getToolsRoot() + "/" + version + "/polkit/com.varquille.current.rules";
}

// Under snap, both tool and version are ignored and one bin directory is returned. Otherwise
// version 1.2 and tool vqX give <install>/tools/1.2/vqX, and pathToToolVersion appends /vqX again.
std::string PathBuilder::dirToToolVersion(const std::string &tool, const std::string &version)
{
    if (isSnap())
        return "/snap/" + SnapName + "/current/bin";
    if (version == Current)
        return getCurrentToolsPath() + "/" + tool;
    return getToolsRoot() + "/" + version + "/" + tool;
}

std::string PathBuilder::pathToToolVersion(const std::string &tool, const std::string &version)
{
    return dirToToolVersion(tool, version) + "/" + tool;
}

std::pair<std::vector<std::string>, std::string>
PathBuilder::getLauncherCommand(const std::string &tool, const std::string &version, bool runAsUser,
                                bool noUserSwitch, const std::string &extraArguments)
{
    // An empty version selects the launcher under tools/current; any other names a version
    // directory.
    const std::string program = version.empty() ? getCurrentLauncher() : getLauncherInVersion(version);
    const bool player2 = tool == "vqPlayer2";

    std::vector<std::string> arguments;
    arguments.push_back("-t");
    arguments.push_back(player2 ? std::string("vqPlayer") : tool);
    // The user switch is added only when runAsUser is set and noUserSwitch is not.
    if (runAsUser && !noUserSwitch) {
        arguments.push_back("-u");
        arguments.push_back("1000");
    }
    if (!extraArguments.empty()) {
        arguments.push_back("-b");
        // The quotes are part of the argument string itself. Example: vqPlayer2, runAsUser true,
        // noUserSwitch false and extra x give -t vqPlayer -u 1000 -b "x" -a "-n 1".
        arguments.push_back(quotedArgument(extraArguments));
    }
    if (player2) {
        arguments.push_back("-a");
        arguments.push_back("\"-n 1\"");
    }
    return {arguments, program};
}

std::string PathBuilder::getExternalToolsRoot() { return getInstallRoot() + "/externalTools"; }
std::string PathBuilder::getSecretsRoot() { return getInstallRoot() + "/secrets"; }

// ---- Addons (installation) ----------------------------------------------------------------

std::string PathBuilder::getAddonsRoot() { return getInstallRoot() + "/addons"; }
std::string PathBuilder::getToolAddonPath(const std::string &tool) { return getAddonsRoot() + "/" + tool + "/"; }
std::string PathBuilder::getCommonAddonPath() { return getAddonsRoot() + "/common/"; }

std::string PathBuilder::getCurrentAddonsPath(const std::string &group, const std::string &addon)
{
    const std::string base = getAddonsRoot();
    const std::string addonDir = base + "/" + group + "/" + addon;
    const std::string entry = addonDir + "/" + Current;
    std::string version;
    // A result of 0 puts the string written into version in place of current; any other result
    // returns the path ending in current unresolved.
    if (FileHandling::isValidCurrent(entry, version, base) == 0)
        return addonDir + "/" + version;
    return entry;
}

// ---- Frameworks ---------------------------------------------------------------------------

std::string PathBuilder::getFrameworksRoot() { return getInstallRoot() + "/frameworks"; }

std::string PathBuilder::getCurrentFrameworksPath()
{
    const std::string base = getFrameworksRoot();
    const std::string entry = base + "/" + Current;
    std::string version;
    // Resolved the same way as the addon paths.
    if (FileHandling::isValidCurrent(entry, version, base) == 0)
        return base + "/" + version;
    return entry;
}

std::string PathBuilder::pathToFrameworkVersion(const std::string &version)
{
    // Version current resolves through getCurrentFrameworksPath, to a real version directory when
    // possible; any other version is joined as given.
    if (version == Current)
        return getCurrentFrameworksPath();
    return getFrameworksRoot() + "/" + version;
}

std::string PathBuilder::frameworkPluginsPath(const std::string &version)
{
    // Under snap, the framework version is ignored and the fixed snap library directory is used.
    if (isSnap())
        return snapLibraries() + "/qt5/plugins";
    return pathToFrameworkVersion(version) + "/plugins";
}

std::string PathBuilder::frameworkQmlPath(const std::string &version)
{
    if (isSnap())
        return snapLibraries() + "/qt5/qml";
    return pathToFrameworkVersion(version) + "/qml";
}

std::string PathBuilder::frameworkLibrariesPath(const std::string &version)
{
    if (isSnap())
        return snapLibraries();
    return pathToFrameworkVersion(version) + "/lib";
}

// ---- Templates, presets and applications --------------------------------------------------

std::string PathBuilder::getDataTemplateDirectory() { return getInstallRoot() + "/datatemplate/"; }
std::string PathBuilder::getDataTemplatePlaylistDirectory() { return getDataTemplateDirectory() + "ps/"; }

// Example: n 2 gives <install>/datatemplate/ps/default-2.xml.
std::string PathBuilder::getDataTemplatePlaylistFile(int n)
{
    return getDataTemplatePlaylistDirectory() + "default-" + std::to_string(n) + ".xml";
}

std::string PathBuilder::getAddonConfigRoot() { return getInstallRoot() + "/addonConfigs/"; }

std::string PathBuilder::getAddonConfigPath(const std::string &addon, const std::string &entry)
{
    // Example: addon a and entry e give <install>/addonConfigs/a/e/.
    return getAddonConfigRoot() + addon + "/" + entry + "/";
}

std::string PathBuilder::getPresetsRoot() { return getInstallRoot() + "/presets/"; }
std::string PathBuilder::getPresetsTool(const std::string &tool) { return getPresetsRoot() + tool + "/"; }
std::string PathBuilder::getScreenControllerPresetsPath() { return getInstallRoot() + "/screencontroller_presets"; }
std::string PathBuilder::getApplicationsRoot() { return getInstallRoot() + "/applications"; }

std::string PathBuilder::getApplicationPath(const std::string &application)
{
    return getApplicationsRoot() + "/" + application;
}

std::string PathBuilder::getApplicationVersionPath(const std::string &application, const std::string &version)
{
    return getApplicationPath(application) + "/" + version;
}

std::string PathBuilder::getApplicationVersion(const std::string &application, const std::string &entry,
                                               const std::string &version)
{
    // Example: application app, version 2 and entry run give <install>/applications/app/2/run.
    return getApplicationVersionPath(application, version) + "/" + entry;
}

// ---- Configuration, databases, logs and work directories ----------------------------------

std::string PathBuilder::getSSHRoot() { return getDataRoot() + "/ssh/"; }
std::string PathBuilder::getIniRoot() { return getDataRoot() + "/ini/"; }
std::string PathBuilder::getMasterConfFile() { return getDataRoot() + "/master.conf"; }
std::string PathBuilder::getCMSLastKnownFile() { return getDataRoot() + "/vqRudodidaRuzavave.time"; }
std::string PathBuilder::getCMSLastConnectionFile() { return getDataRoot() + "/.last_server_connection"; }
std::string PathBuilder::getDatabaseDirectory() { return getDataRoot() + "/db/"; }
// Example: name config gives <data>/db/config.db.
std::string PathBuilder::getDatabase(const std::string &name) { return getDatabaseDirectory() + name + ".db"; }
std::string PathBuilder::getLogRoot() { return getDataRoot() + "/logs/"; }
std::string PathBuilder::getLogDirectory(const std::string &tool) { return getLogRoot() + tool + "/"; }
std::string PathBuilder::getAddonLogRoot() { return getLogRoot() + "addons/"; }
std::string PathBuilder::getAddonLogDirectory(const std::string &addon) { return getAddonLogRoot() + addon + "/"; }
std::string PathBuilder::getTmpDirectory() { return getDataRoot() + "/tmp/"; }
std::string PathBuilder::getCustomContentDirectory() { return getDataRoot() + "/customcontent/"; }
std::string PathBuilder::getAppDataDirectory() { return getDataRoot() + "/appdata/"; }
std::string PathBuilder::getUpdatesDirectory() { return getDataRoot() + "/updates/"; }
std::string PathBuilder::getLifelineDataDirectory() { return getDataRoot() + "/lifeline/"; }
std::string PathBuilder::getLifelineRebootDelayFile() { return getLifelineDataDirectory() + "rebootdelay.txt"; }

// ---- Media and content --------------------------------------------------------------------

std::string PathBuilder::getMediaDirectory() { return getDataRoot() + "/media/"; }
std::string PathBuilder::getThumbnailDirectory() { return getMediaDirectory() + "thumbnails/"; }
std::string PathBuilder::getComposerContentDirectory() { return getMediaDirectory() + "media/"; }
// The Tuk zip and Tuk media directories are the composer content directory itself, and the OHub
// plugin zip directory is the media directory.
std::string PathBuilder::getTukZipFileDirectory() { return getComposerContentDirectory(); }
std::string PathBuilder::getTukZipContentDirectory() { return getTukZipFileDirectory() + "ZipMedia/"; }
std::string PathBuilder::getTukMediaDirectory() { return getTukZipFileDirectory(); }
std::string PathBuilder::getZUBMediaDirectory() { return getMediaDirectory() + "zub/"; }
std::string PathBuilder::getZipSpotDirectory() { return getMediaDirectory() + "ZipSpots/"; }
std::string PathBuilder::getDynamicQmlModulesPath() { return getMediaDirectory() + "qmlmodules/"; }
std::string PathBuilder::getOHubPluginZipFileDirectory() { return getMediaDirectory(); }

// ---- Slave players ------------------------------------------------------------------------

std::string PathBuilder::getSlaveMediaDirectory(const std::string &slave)
{
    // Each slave gets the box's own media layout under media/slaves/<slave>/, and its Tuk and OHub
    // directories alias within it the same way.
    return getMediaDirectory() + "slaves/" + slave + "/";
}

std::string PathBuilder::getSlaveComposerContentDirectory(const std::string &slave)
{
    return getSlaveMediaDirectory(slave) + "media/";
}

std::string PathBuilder::getSlaveTukZipFileDirectory(const std::string &slave)
{
    return getSlaveComposerContentDirectory(slave);
}

std::string PathBuilder::getSlaveTukZipContentDirectory(const std::string &slave)
{
    return getSlaveTukZipFileDirectory(slave) + "ZipMedia/";
}

std::string PathBuilder::getSlaveTukMediaDirectory(const std::string &slave)
{
    return getSlaveTukZipFileDirectory(slave);
}

std::string PathBuilder::getSlaveZipSpotDirectory(const std::string &slave)
{
    return getSlaveMediaDirectory(slave) + "ZipSpots/";
}

std::string PathBuilder::getSlaveDynamicQmlModulesPath(const std::string &slave)
{
    return getSlaveMediaDirectory(slave) + "qmlmodules/";
}

std::string PathBuilder::getSlaveOHubPluginZipFileDirectory(const std::string &slave)
{
    return getSlaveMediaDirectory(slave);
}

std::string PathBuilder::getEPaperCacheDirRoot() { return getDataRoot() + "/EPaper/slaves/"; }
// Example: slave s1 gives <data>/EPaper/slaves/s1/.
std::string PathBuilder::getEPaperCacheDirPath(const std::string &slave) { return getEPaperCacheDirRoot() + slave + "/"; }

// ---- Playlists and playtimes --------------------------------------------------------------

std::string PathBuilder::getPlaylistDirectory() { return getDataRoot() + "/ps/"; }
std::string PathBuilder::getPlaylistFile(const std::string &name) { return getPlaylistDirectory() + name + ".xml"; }

std::string PathBuilder::getPlaylistDefaultFile(unsigned int n)
{
    // Example: n 3 gives <data>/ps/default-3.xml.
    return getPlaylistFile("default-" + std::to_string(n));
}

std::string PathBuilder::getSlavePlaylistDirectory(const std::string &slave)
{
    return getPlaylistDirectory() + "slaves/" + slave + "/";
}

std::string PathBuilder::getSlavePlaylistFile(const std::string &slave, const std::string &name)
{
    return getSlavePlaylistDirectory(slave) + name + ".xml";
}

std::string PathBuilder::getSlavePlaylistDefaultFile(const std::string &slave, unsigned int n)
{
    // Example: slave s1 and n 0 give <data>/ps/slaves/s1/default-0.xml.
    return getSlavePlaylistFile(slave, "default-" + std::to_string(n));
}

std::string PathBuilder::getPlaytimesDirectory() { return getDataRoot() + "/playtimes/"; }
std::string PathBuilder::getHolidaysFile() { return getPlaytimesDirectory() + "holidays.json"; }
// Unlike playlists, the name has no default- part: n 1 gives <data>/playtimes/1.xml.
std::string PathBuilder::getPlaytimesDefaultFile(int n) { return getPlaytimesDirectory() + std::to_string(n) + ".xml"; }

// ---- Addon data ---------------------------------------------------------------------------

std::string PathBuilder::getAddonDataRoot() { return getDataRoot() + "/addons/"; }

std::string PathBuilder::getAddonDataPath(const std::string &addon, const std::string &entry)
{
    // Example: addon a and entry e give <data>/addons/a/e/.
    return getAddonDataRoot() + addon + "/" + entry + "/";
}

std::string PathBuilder::getQmlAddonRoot() { return getDataRoot() + "/qmladdons/"; }
std::string PathBuilder::getQmlAddonPath(const std::string &addon) { return getQmlAddonRoot() + addon + "/"; }

// ---- Keys and screens ---------------------------------------------------------------------

std::string PathBuilder::getKeysDirectory() { return getDataRoot() + "/keys/"; }
// The name is appended as given, with no extension.
std::string PathBuilder::getKeyFile(const std::string &name) { return getKeysDirectory() + name; }
std::string PathBuilder::getScreenConfigDirectory() { return getDataRoot() + "/screenconfigs"; }

std::string PathBuilder::getScreenConfigFile(int n)
{
    // The directory has no trailing slash, hence the slash before default-.
    return getScreenConfigDirectory() + "/default-" + std::to_string(n) + ".xml";
}
