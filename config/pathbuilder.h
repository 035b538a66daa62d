#pragma once

#include <string>
#include <utility>
#include <vector>

// The file-system layout of the box. Every path is a UTF-8 string returned by value,
// joined by plain concatenation on the three roots: the install and data roots end
// without "/", the cache root ends with "/". A directory result ends with "/" unless
// noted otherwise. Nothing here creates, normalises or validates a path.
class PathBuilder
{
public:
    // Roots. VQ_INSTALL_ROOT / VQ_DATA_ROOT override the built-in roots and are read
    // anew at each call; a built-in root is computed once and kept for the process.
    static std::string getInstallRoot();
    static std::string getDataRoot();
    static std::string getCacheRoot();

    // System locations.
    static std::string getImageVersionFile();
    static std::string getImageModVersionFile();
    static std::string getImageOriginalPlayerVersionFile();
    static std::string getUdevRulesDirectory(); // no trailing "/"
    static std::string getUdevRulesFile(const std::string &name);
    static std::string getPolicyRoot();
    static std::string getPolicySymlink();
    static std::string getDBusConfigRoot();
    static std::string getDBusSymlink();
    static std::string getDefaultShortcutDirectory(); // no trailing "/"
    static std::string createShortcutPath(const std::string &name);

    // Cache.
    static std::string getCacheTool(const std::string &tool);

    // Tools and launcher.
    static std::string getToolsRoot();        // no trailing "/"
    static std::string getCurrentToolsPath(); // no trailing "/"
    static std::string getUtilBinPath();      // no trailing "/"
    static std::string getCurrentLauncherPath();
    static std::string getCurrentLauncher();
    static std::string getLauncherInVersion(const std::string &version);
    static std::string getDBusTarget(const std::string &version);
    static std::string getPolicyTarget(const std::string &version);
    static std::string dirToToolVersion(const std::string &tool, const std::string &version);
    static std::string pathToToolVersion(const std::string &tool, const std::string &version);
    // first: the argument list, second: the launcher program.
    static std::pair<std::vector<std::string>, std::string>
    getLauncherCommand(const std::string &tool, const std::string &version, bool runAsUser,
                       bool noUserSwitch, const std::string &extraArguments);
    static std::string getExternalToolsRoot(); // no trailing "/"
    static std::string getSecretsRoot();       // no trailing "/"

    // Addons (installation).
    static std::string getAddonsRoot(); // no trailing "/"
    static std::string getToolAddonPath(const std::string &tool);
    static std::string getCommonAddonPath();
    static std::string getCurrentAddonsPath(const std::string &group, const std::string &addon);

    // Frameworks.
    static std::string getFrameworksRoot(); // no trailing "/"
    static std::string getCurrentFrameworksPath();
    static std::string pathToFrameworkVersion(const std::string &version);
    static std::string frameworkPluginsPath(const std::string &version);
    static std::string frameworkQmlPath(const std::string &version);
    static std::string frameworkLibrariesPath(const std::string &version);

    // Templates, presets and applications.
    static std::string getDataTemplateDirectory();
    static std::string getDataTemplatePlaylistDirectory();
    static std::string getDataTemplatePlaylistFile(int n);
    static std::string getAddonConfigRoot();
    static std::string getAddonConfigPath(const std::string &addon, const std::string &entry);
    static std::string getPresetsRoot();
    static std::string getPresetsTool(const std::string &tool);
    static std::string getScreenControllerPresetsPath(); // no trailing "/"
    static std::string getApplicationsRoot();            // no trailing "/"
    static std::string getApplicationPath(const std::string &application); // no trailing "/"
    static std::string getApplicationVersionPath(const std::string &application,
                                                 const std::string &version); // no trailing "/"
    static std::string getApplicationVersion(const std::string &application, const std::string &entry,
                                             const std::string &version);

    // Configuration and state files, databases, logs and work directories.
    static std::string getSSHRoot();
    static std::string getIniRoot();
    static std::string getMasterConfFile();
    static std::string getCMSLastKnownFile();
    static std::string getCMSLastConnectionFile();
    static std::string getDatabaseDirectory();
    static std::string getDatabase(const std::string &name);
    static std::string getLogRoot();
    static std::string getLogDirectory(const std::string &tool);
    static std::string getAddonLogRoot();
    static std::string getAddonLogDirectory(const std::string &addon);
    static std::string getTmpDirectory();
    static std::string getCustomContentDirectory();
    static std::string getAppDataDirectory();
    static std::string getUpdatesDirectory();
    static std::string getLifelineDataDirectory();
    static std::string getLifelineRebootDelayFile();

    // Media and content.
    static std::string getMediaDirectory();
    static std::string getThumbnailDirectory();
    static std::string getComposerContentDirectory();
    static std::string getTukZipFileDirectory();
    static std::string getTukZipContentDirectory();
    static std::string getTukMediaDirectory();
    static std::string getZUBMediaDirectory();
    static std::string getZipSpotDirectory();
    static std::string getDynamicQmlModulesPath();
    static std::string getOHubPluginZipFileDirectory();

    // Slave players.
    static std::string getSlaveMediaDirectory(const std::string &slave);
    static std::string getSlaveComposerContentDirectory(const std::string &slave);
    static std::string getSlaveTukZipFileDirectory(const std::string &slave);
    static std::string getSlaveTukZipContentDirectory(const std::string &slave);
    static std::string getSlaveTukMediaDirectory(const std::string &slave);
    static std::string getSlaveZipSpotDirectory(const std::string &slave);
    static std::string getSlaveDynamicQmlModulesPath(const std::string &slave);
    static std::string getSlaveOHubPluginZipFileDirectory(const std::string &slave);
    static std::string getEPaperCacheDirRoot();
    static std::string getEPaperCacheDirPath(const std::string &slave);

    // Playlists and playtimes.
    static std::string getPlaylistDirectory();
    static std::string getPlaylistFile(const std::string &name);
    static std::string getPlaylistDefaultFile(unsigned int n);
    static std::string getSlavePlaylistDirectory(const std::string &slave);
    static std::string getSlavePlaylistFile(const std::string &slave, const std::string &name);
    static std::string getSlavePlaylistDefaultFile(const std::string &slave, unsigned int n);
    static std::string getPlaytimesDirectory();
    static std::string getHolidaysFile();
    static std::string getPlaytimesDefaultFile(int n);

    // Addon data.
    static std::string getAddonDataRoot();
    static std::string getAddonDataPath(const std::string &addon, const std::string &entry);
    static std::string getQmlAddonRoot();
    static std::string getQmlAddonPath(const std::string &addon);

    // Keys and screens.
    static std::string getKeysDirectory();
    static std::string getKeyFile(const std::string &name);
    static std::string getScreenConfigDirectory(); // no trailing "/"
    static std::string getScreenConfigFile(int n);
};
