/*
 * Holds one process-wide settings store for the running tool: an in-memory key-to-value map filled
 * in layers, with built-in and custom defaults and fallback.ini from doPreOpenWork, then database
 * rows of the tool's module and the shared "common" module and legacy .conf files from
 * reloadConfig. initialize() must run once before Instance() hands the store out. Getters read the
 * map, or the database for another module; set() changes only memory until save() commits
 * everything in one transaction and mirrors it to fallback.ini. Nested calls take the same mutex
 * again, so it must allow re-entry.
 */
#include "config/config.h"

#include "config/cppcommon.h"
#include "config/filemode.h"
#include "config/pathbuilder.h"
#include "system/systemspecifics.h"

#include <QDateTime>
#include <QFile>
#include <QGlobalStatic>
#include <QMutexLocker>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <sys/stat.h>


// Debug lines in this category are off unless logging rules turn them on; info and above are
// written by default.
Q_LOGGING_CATEGORY(lcConfig, "config", QtInfoMsg)

namespace {

// Built on first use and destroyed at process exit; after that cInstance() yields null, which is
// why initialize() and Instance() check for it.
Q_GLOBAL_STATIC(Config, cInstance)

const QString CommonModule = QStringLiteral("common");

// Lines marked verbose are written only when the logger runs at INFO or DEBUG.
bool verboseLogging()
{
    return Logger::maxLogLevel() >= Logger::INFO;
}

void writeError(const QString &text)
{
    Logger::write(Logger::ERROR, text);
}

// Values of keys that hold passwords, salts, secrets or tokens never reach a log line.
bool isSecretKey(const QString &key)
{
    // Upper-casing makes the match case-insensitive and substring-based: "proxyPassword",
    // "webproxy_pass" and "dailyPasswordSalt" all count as secret.
    const QString upper = key.toUpper();
    return upper.contains(QLatin1String("PASS")) || upper.contains(QLatin1String("SECRET"))
            || upper.contains(QLatin1String("SALT")) || upper.contains(QLatin1String("TOKEN"));
}

QString loggable(const QString &key, const QString &value)
{
    // A fixed mask, so a log line shows neither the value nor its length.
    return isSecretKey(key) ? QStringLiteral("***") : value;
}

QString loggable(const QString &key, const QVariant &value)
{
    return loggable(key, value.toString());
}

// A list (how an INI file gives back an unquoted value with commas) is taken back as written.
QString toText(const QVariant &value)
{
    // For example the list ["a", "b"] becomes "a,b"; every other type goes through
    // QVariant::toString().
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

bool toBool(const QVariant &value)
{
    // Booleans pass through, integers are true when non-zero, and any other value is judged by its
    // text: empty, "0" and "false" in any case are false, anything else is true, so "no" or "off"
    // read as true.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong() != 0;
    default: {
        const QString text = toText(value);
        return !(text.isEmpty() || text == QLatin1String("0")
                 || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
    }
    }
}

int toInt(const QVariant &value)
{
    // Booleans give 1 or 0 and integer types convert directly; anything else is parsed as base-10
    // text and yields 0 when that fails, so the text "true" or a double such as 2.5 (text "2.5")
    // both give 0.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toInt();
    default: {
        bool ok = false;
        const int number = toText(value).toInt(&ok, 10);
        return ok ? number : 0;
    }
    }
}

QStringList toList(const QVariant &value)
{
    // Entries are split on '|' and empty parts are kept: "a||b" gives three entries, and an empty
    // value gives one empty entry rather than an empty list.
    return toText(value).split(QLatin1Char('|'), Qt::KeepEmptyParts);
}

QString utcTimestamp(const QDateTime &time)
{
    // Converted to UTC first, so the stored text does not depend on the local time zone;
    // milliseconds are kept.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

const QStringList &commonKeys()
{
    // Keys that belong to the shared "common" module instead of the tool's own; isCommonSetting,
    // writeToFile and updateDbSetting route them there. CONFIG_LOGLEVEL and CONFIG_LOGRULES are
    // absent, so they stay per tool.
    static const QStringList keys = {
        CONFIG_BOXID, CONFIG_SERVER, CONFIG_HTTPS, CONFIG_PROXY, CONFIG_PROXY_USER, CONFIG_PROXY_PASS,
        CONFIG_USE_SYSTEMPROXY, CONFIG_USE_CMSPROXY_AS_WEBPROXY, CONFIG_WEBPROXY, CONFIG_WEBPROXY_USER,
        CONFIG_WEBPROXY_PASS, CONFIG_OFFLINE_PLAYER, CONFIG_IGNORE_SSL_ERRORS, CONFIG_UPDATE_HOSTS_TABLE,
        CONFIG_MQTT_ENABLE, CONFIG_MQTT_HOST, CONFIG_MQTT_PORT, CONFIG_PEER_DOWNLOAD_ENABLE,
        CONFIG_PEER_DOWNLOAD_MIN_FILESIZE, CONFIG_ORVELLINE_HUB_ENABLE, CONFIG_EPAPER_ENABLE,
    };
    return keys;
}

} // namespace

Config::Config(QObject *parent)
    : QObject(parent)
{
    // The category must outlive the process-wide store, which logs when it is destroyed.
    (void)lcConfig();
    // The file holds proxy passwords.
    privateFile = true;
    // Update steps are keyed by version number, up to the 4 that getCurrentDbVersion() reports;
    // step 3 adds the accessmode column, which createInitialTables() does not create.
    updateSteps.insert(3, [this] {
        QSqlQuery query(getConnection());
        return query.exec(QStringLiteral("ALTER TABLE settings ADD COLUMN accessmode INTEGER default 0"));
    });
    updateSteps.insert(4, [this] { return updateTimestampsToUtc(); });
}

Config::~Config()
{
    qCDebug(lcConfig) << "Freeing config";
    // The CustomConfig given to initialize() is owned here and freed with the store.
    delete customConfig;
}

// ---- Start and access ---------------------------------------------------------------------

void Config::initialize(const QString &toolName, CustomConfig *customConfig)
{
    Config *config = cInstance();
    // Only the first call counts: later calls, even with another tool name or custom config, are
    // ignored.
    if (!config || config->initialized)
        return;
    config->customConfig = customConfig;
    config->toolName = toolName;
    config->initDb();
    // Set whatever initDb() returned, so a store that fell back to fallback.ini or failed to save
    // still counts as initialized.
    config->initialized = true;
}

Config *Config::Instance()
{
    Config *config = cInstance();
    if (!config)
        return nullptr;
    // Callers that come before initialize() get null and an error line instead of the store.
    if (!config->initialized) {
        writeError(QStringLiteral("Config must be initialized before calling instance()."));
        return nullptr;
    }
    config->connectToDatabase();
    return config;
}

bool Config::isInitialized() const
{
    return initialized;
}

bool Config::isUsingFallbackConfig() const
{
    return usingFallbackConfig;
}

bool Config::isCommonSetting(const QString &key) const
{
    return commonKeys().contains(key, Qt::CaseSensitive);
}

bool Config::initDb()
{
    keepWhenReadOnly = true;
    retryOpen = false;
    connectToDatabase();

    // With an open database the rows are loaded and saved straight back, so defaults and imported
    // legacy values end up in the database too.
    if (isOpen()) {
        qCDebug(lcConfig) << "reloadConfig";
        if (reloadConfig())
            return save();
        return false;
    }

    // fallbackLoaded comes from doPreOpenWork(), so the file is read again only when that earlier
    // read found nothing. This branch returns false even when the fallback loads.
    if (fallbackLoaded || readFromFile(fallbackPath)) {
        qCCritical(lcConfig, "Using config settings from fallback.ini. Tools may not work as expected.");
        usingFallbackConfig = true;
    } else {
        qCCritical(lcConfig, "Critical error! Reading fallback did not work either.");
    }
    setFilePermissions();
    return false;
}

void Config::doPreOpenWork()
{
    QMutexLocker locker(&mutex);
    if (preOpenDone)
        return;
    preOpenDone = true;
    fallbackPath = QString::fromUtf8(PathBuilder::getDatabaseDirectory().c_str()) + QStringLiteral("fallback.ini");
    loadDefaultSettings();
    setFilePermissions();
    // Read after the defaults, so fallback.ini values override them key by key.
    fallbackLoaded = readFromFile(fallbackPath);
    if (fallbackLoaded)
        qCInfo(lcConfig) << "Loaded settings from fallback.ini";
}

// ---- Defaults -----------------------------------------------------------------------------

void Config::loadDefaultSettings()
{
    QMutexLocker locker(&mutex);
    // Cleared first, so keys read earlier from files or the database are dropped, not merged.
    currentSettings.clear();
    currentSettings.insert(CONFIG_BOXID, QStringLiteral("init"));
    currentSettings.insert(CONFIG_SERVER, QString());
    currentSettings.insert(CONFIG_HTTPS, QStringLiteral("true"));
    currentSettings.insert(CONFIG_PROXY, QString());
    currentSettings.insert(CONFIG_PROXY_USER, QString());
    currentSettings.insert(CONFIG_PROXY_PASS, QString());
    currentSettings.insert(CONFIG_USE_SYSTEMPROXY, false);
    currentSettings.insert(CONFIG_USE_CMSPROXY_AS_WEBPROXY, false);
    currentSettings.insert(CONFIG_WEBPROXY, QString());
    currentSettings.insert(CONFIG_WEBPROXY_USER, QString());
    currentSettings.insert(CONFIG_WEBPROXY_PASS, QString());
    currentSettings.insert(CONFIG_OFFLINE_PLAYER, false);
    currentSettings.insert(CONFIG_LOGLEVEL, QStringLiteral("NOTICE"));
    currentSettings.insert(CONFIG_LOGRULES, QString());
    currentSettings.insert(CONFIG_IGNORE_SSL_ERRORS, false);
    currentSettings.insert(CONFIG_UPDATE_HOSTS_TABLE, true);
    currentSettings.insert(CONFIG_MQTT_ENABLE, false);
    currentSettings.insert(CONFIG_MQTT_HOST, QStringLiteral("127.0.0.1"));
    currentSettings.insert(CONFIG_MQTT_PORT, 1883);
    currentSettings.insert(CONFIG_PEER_DOWNLOAD_ENABLE, false);
    currentSettings.insert(CONFIG_PEER_DOWNLOAD_MIN_FILESIZE, 1024);
    currentSettings.insert(CONFIG_ORVELLINE_HUB_ENABLE, false);
    currentSettings.insert(CONFIG_EPAPER_ENABLE, false);
    // Custom defaults come last and override built-in ones with the same key.
    loadCustomDefaults();
}

void Config::loadCustomDefaults()
{
    if (!customConfig)
        return;
    // Fetched before the lock is taken; an empty map leaves the built-in defaults as they are.
    const QMap<QString, QVariant> defaults = customConfig->getDefaultSettings();
    if (defaults.isEmpty())
        return;
    QMutexLocker locker(&mutex);
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
        currentSettings.insert(it.key(), it.value());
}

// ---- Reading ------------------------------------------------------------------------------

bool Config::lookup(const QString &key, QVariant &value) const
{
    QMutexLocker locker(&mutex);
    const auto it = currentSettings.constFind(key);
    // An unknown key is not added; each caller picks its own result: getValue an empty string,
    // getString empty text, getBool false, getInt -1 (a known non-numeric value gives 0 instead).
    if (it == currentSettings.constEnd()) {
        qCWarning(lcConfig, "Trying to get unknown setting '%s'", qUtf8Printable(key));
        return false;
    }
    value = it.value();
    return true;
}

QVariant Config::getValue(const QString &key) const
{
    QVariant value;
    if (!lookup(key, value))
        return QVariant(QString());
    return value;
}

QString Config::getString(const QString &key) const
{
    QVariant value;
    if (!lookup(key, value))
        return QString();
    return toText(value);
}

bool Config::getBool(const QString &key) const
{
    QVariant value;
    if (!lookup(key, value))
        return false;
    return toBool(value);
}

int Config::getInt(const QString &key) const
{
    QVariant value;
    if (!lookup(key, value))
        return -1;
    return toInt(value);
}

QStringList Config::getStringList(const QString &key)
{
    // An unknown key yields an empty-string variant, which toList() turns into a one-entry list
    // holding an empty string.
    return toList(getValue(key));
}

QString Config::getBoxId() const
{
    return getString(CONFIG_BOXID);
}

QStringList Config::getLoggingRules()
{
    return getStringList(CONFIG_LOGRULES);
}

bool Config::hasDebugLogLevel() const
{
    return getString(CONFIG_LOGLEVEL).compare(QLatin1String("DEBUG"), Qt::CaseInsensitive) == 0;
}

bool Config::isUninitialized() const
{
    QMutexLocker locker(&mutex);
    // "init" is the default box id from loadDefaultSettings(); "system" and an empty id are also
    // taken as not set up.
    const QString boxId = getString(CONFIG_BOXID);
    return boxId.isEmpty() || boxId == QLatin1String("init") || boxId == QLatin1String("system");
}

Logger::Loglevel Config::getLogLevel()
{
    const QString text = getString(CONFIG_LOGLEVEL);
    const Logger::Loglevel level = Logger::parseLoglevel(text);
    // A DEBUG result from text other than "DEBUG" is treated as an unrecognized level and warned
    // about; the parsed level is returned all the same.
    if (level == Logger::DEBUG && text.compare(QLatin1String("DEBUG"), Qt::CaseInsensitive) != 0)
        qCWarning(lcConfig, "Trying to set invalid loglevel '%s'. {DEBUG,INFO,NOTICE,WARNING,ERR}", qUtf8Printable(text));
    return level;
}

QVariant Config::getValue(const QString &module, const QString &key)
{
    QMutexLocker locker(&mutex);
    // The tool's own module is served from memory, unsaved changes included. Other modules come
    // only from database rows, so a value given to set(module, key, value) is not seen here until
    // save() has committed it.
    if (module == toolName)
        return getValue(key);

    QSqlQuery query(getConnection());
    query.prepare(QStringLiteral("SELECT value FROM settings WHERE moduleKey = :module AND key = :key"));
    query.bindValue(QStringLiteral(":module"), module);
    query.bindValue(QStringLiteral(":key"), key);
    // A failed query and a missing row both return an invalid QVariant, which the typed getters
    // below turn into empty text, 0, false or a one-entry list; unlike the own-module getInt, an
    // unknown key here gives 0, not -1.
    if (!query.exec())
        return QVariant();
    if (!query.next()) {
        qCWarning(lcConfig, "Trying to get unknown setting '%s' for module '%s'", qUtf8Printable(key),
                  qUtf8Printable(module));
        return QVariant();
    }
    return query.value(0);
}

QString Config::getString(const QString &module, const QString &key)
{
    if (module == toolName)
        return getString(key);
    return toText(getValue(module, key));
}

QStringList Config::getStringList(const QString &module, const QString &key)
{
    if (module == toolName)
        return getStringList(key);
    return toList(getValue(module, key));
}

int Config::getInt(const QString &module, const QString &key)
{
    if (module == toolName)
        return getInt(key);
    return toInt(getValue(module, key));
}

bool Config::getBool(const QString &module, const QString &key)
{
    if (module == toolName)
        return getBool(key);
    return toBool(getValue(module, key));
}

// ---- Writing ------------------------------------------------------------------------------

void Config::set(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&mutex);
    // Only memory changes; any key is accepted, unknown ones included, and save() writes every key
    // in the map.
    currentSettings.insert(key, value);
}

void Config::set(const QString &module, const QString &key, const QVariant &value)
{
    QMutexLocker locker(&mutex);
    // Held per module until a successful save() commits and clears them; the getters never read
    // this map.
    writeOnlySettings[module].insert(key, value);
}

bool Config::save()
{
    QMutexLocker locker(&mutex);
    // Database first: legacy files are deleted only once their imported values are committed.
    // fallback.ini is written either way, and the result is true only when both succeed.
    const bool databaseSaved = saveDb();
    if (databaseSaved)
        removeImportedLegacyFiles();
    const bool fallbackSaved = saveFallback();
    return databaseSaved && fallbackSaved;
}

void Config::removeImportedLegacyFiles()
{
    for (const QString &path : std::as_const(importedLegacyFiles))
        QFile::remove(path);
    importedLegacyFiles.clear();
}

bool Config::reloadConfig()
{
    QMutexLocker locker(&mutex);
    if (verboseLogging())
        qCInfo(lcConfig) << "Reading settings from database.";

    QSqlDatabase db = getConnection();
    // The program's own module first, then the shared one; "kind" names the latter in log lines.
    const auto loadModule = [this, &db](const QString &module, const char *kind) {
        // Values enter the map as plain strings, whatever the column held. A module with no rows
        // only logs a warning and still counts as loaded.
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT key, value FROM settings WHERE moduleKey = :tool"));
        query.bindValue(QStringLiteral(":tool"), module);
        if (!query.exec()) {
            qCCritical(lcConfig, "Could not (re-)load %ssettings from config", kind);
            return false;
        }
        bool any = false;
        while (query.next()) {
            any = true;
            const QString key = query.value(0).toString();
            const QVariant value = query.value(1);
            qCDebug(lcConfig, "Reading %ssetting %s, value %s", kind, qUtf8Printable(key),
                    qUtf8Printable(loggable(key, value)));
            currentSettings.insert(key, value.toString());
        }
        if (!any)
            qCWarning(lcConfig) << "Settings table is empty. Using defaults.";
        return true;
    };
    // The common module loads second and overrides a tool row with the same key; when the tool's
    // query fails, the common module is not read at all.
    if (!loadModule(toolName, "") || !loadModule(CommonModule, "common "))
        return false;
    // A database opened read-only cannot drop the duplicates; the common values are
    // in memory all the same.
    if (isWritable()) {
        QSqlQuery query(db);
        // Tool rows that repeat a common key are deleted; saveDb() later writes such keys under
        // "common" through updateDbSetting().
        query.prepare(QStringLiteral("DELETE FROM settings WHERE moduleKey = :tool AND key IN "
                                     "(SELECT key FROM settings WHERE moduleKey = 'common')"));
        query.bindValue(QStringLiteral(":tool"), toolName);
        if (!query.exec()) {
            qCCritical(lcConfig, "Failed to relocate common settings");
            return false;
        }
    }

    // Legacy files: read now, deleted once a save has put their values into the database.
    const QString dataRoot = QString::fromUtf8(PathBuilder::getDataRoot().c_str());
    const QString prefixed = QString::fromUtf8(CppCommon::prefixedToolname(toolName.toStdString()).c_str());
    const QStringList legacyFiles = {
        dataRoot + QLatin1Char('/') + prefixed + QStringLiteral(".conf"),
        dataRoot + QLatin1Char('/') + prefixed + QStringLiteral("_local.conf"),
        QString::fromUtf8(PathBuilder::getMasterConfFile().c_str()),
    };
    // Legacy files are read after the database, so their values override database ones until
    // save() writes them back; the list check below keeps repeated reloads from recording a path
    // twice.
    for (const QString &path : legacyFiles) {
        if (!QFile::exists(path))
            continue;
        readFromFile(path);
        if (!importedLegacyFiles.contains(path))
            importedLegacyFiles.append(path);
    }
    return true;
}

bool Config::readFromFile(const QString &path)
{
    // A missing file gives an empty QSettings, so the method returns false and changes nothing.
    QSettings settings(path, QSettings::IniFormat);
    QMutexLocker locker(&mutex);
    bool any = false;

    // A line without a key name ("=x") names no setting: written back it would
    // turn into a key of the group's name.
    const QStringList topLevel = settings.childKeys();
    for (const QString &key : topLevel) {
        if (key.isEmpty())
            continue;
        currentSettings.insert(key, toText(settings.value(key)));
        any = true;
    }

    QStringList groups = settings.childGroups();
    // Groups are read in sorted order, so when the tool's group and "common" both hold a key the
    // later name wins: for a tool named "player", its own value overrides the common one.
    std::sort(groups.begin(), groups.end());
    for (const QString &group : std::as_const(groups)) {
        // Top-level keys are all taken, but of the groups only "common" and the tool's own are
        // read; sections for other tools are skipped.
        if (group != CommonModule && group != toolName)
            continue;
        settings.beginGroup(group);
        const QStringList keys = settings.childKeys();
        for (const QString &key : keys) {
            if (key.isEmpty())
                continue;
            currentSettings.insert(key, toText(settings.value(key)));
            any = true;
        }
        settings.endGroup();
    }

    if (any && verboseLogging())
        qCInfo(lcConfig, "Read config file '%s' ...", qUtf8Printable(path));
    return any;
}

bool Config::writeToFile(const QString &path, bool onlyCommon)
{
    // The file holds proxy passwords: it is never made readable for others.
    vq::filemode::createIfMissing(path, S_IRUSR | S_IWUSR | S_IRGRP);

    QSettings settings(path, QSettings::IniFormat);
    if (!settings.isWritable())
        return false;

    static const QString keyFormat = QStringLiteral("%1/%2");
    QMutexLocker locker(&mutex);
    // Every key lands in a group, "common" for shared keys and the tool name otherwise, e.g.
    // "common/someKey"; with onlyCommon the tool's own keys are left out. Keys already in the file
    // but not in memory stay.
    for (auto it = currentSettings.constBegin(); it != currentSettings.constEnd(); ++it) {
        QString group;
        if (isCommonSetting(it.key()))
            group = CommonModule;
        else if (onlyCommon)
            continue;
        else
            group = toolName;
        settings.setValue(keyFormat.arg(group, it.key()), toText(it.value()));
    }
    for (auto module = writeOnlySettings.constBegin(); module != writeOnlySettings.constEnd(); ++module) {
        for (auto it = module.value().constBegin(); it != module.value().constEnd(); ++it) {
            QString group;
            // A write-only value is filed under "common" when its module is "common" or its key is
            // shared, otherwise under its own module's name.
            if (module.key() == CommonModule || isCommonSetting(it.key()))
                group = CommonModule;
            else if (onlyCommon)
                continue;
            else
                group = module.key();
            settings.setValue(keyFormat.arg(group, it.key()), toText(it.value()));
        }
    }

    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qCCritical(lcConfig, "Could not write settings to '%s' (status %d)", qUtf8Printable(path),
                   static_cast<int>(settings.status()));
        return false;
    }
    return true;
}

bool Config::saveDb()
{
    QMutexLocker locker(&mutex);
    if (!isWritable()) {
        qCCritical(lcConfig, "Won't save settings to non-writeable database");
        return false;
    }
    if (!transaction()) {
        qCCritical(lcConfig, "Could not start transaction to save config to db");
        return false;
    }

    bool ok = true;
    for (auto it = currentSettings.constBegin(); it != currentSettings.constEnd(); ++it) {
        qCDebug(lcConfig).noquote() << "saving to config: key: " << it.key() << " value: "
                                    << loggable(it.key(), it.value());
        // The call comes before "&& ok", so every key is still written after one failure; ok only
        // records that some write failed.
        ok = updateDbSetting(it.key(), toText(it.value()), toolName) && ok;
    }
    for (auto module = writeOnlySettings.constBegin(); module != writeOnlySettings.constEnd(); ++module) {
        qCDebug(lcConfig) << "module" << module.key();
        for (auto it = module.value().constBegin(); it != module.value().constEnd(); ++it) {
            qCDebug(lcConfig) << "write only key: " << it.key();
            ok = updateDbSetting(it.key(), toText(it.value()), module.key()) && ok;
        }
    }

    // All rows commit together or not at all. Write-only values are dropped only after a commit;
    // on failure they stay and go out with the next save().
    if (ok && commit()) {
        writeOnlySettings.clear();
        return true;
    }
    qCCritical(lcConfig, "Unable to save config to db");
    rollback();
    return false;
}

bool Config::updateDbSetting(QString key, QString value, QString module)
{
    // Shared keys are always filed under "common", whichever module the caller named.
    if (module != CommonModule && isCommonSetting(key))
        module = CommonModule;
    qCDebug(lcConfig).noquote() << "updateDbSetting: " << key << " - " << loggable(key, value) << " - " << module;

    const QString now = utcTimestamp(QDateTime::currentDateTimeUtc());
    QSqlDatabase db = getConnection();

    QSqlQuery select(db);
    select.prepare(QStringLiteral("SELECT value, type from settings where moduleKey = :tool and key = :key"));
    select.bindValue(QStringLiteral(":tool"), module);
    select.bindValue(QStringLiteral(":key"), key);
    if (select.exec() && select.next()) {
        // An unchanged value writes nothing, so its modification time and synced flag stay as they
        // are.
        if (select.value(0).toString() == value)
            return true;
        // For rows whose type column is 2, "1" and "0" are stored as "true" and "false".
        if (select.value(1).toInt() == 2) {
            if (value == QLatin1String("1"))
                value = QStringLiteral("true");
            else if (value == QLatin1String("0"))
                value = QStringLiteral("false");
        }
        select.finish();
        QSqlQuery update(db);
        // An update stamps the current UTC time and resets synced to 0.
        update.prepare(QStringLiteral("UPDATE settings SET value = :value, lastmodifieddate = :now, synced = 0 "
                                      "WHERE moduleKey = :tool AND key = :key"));
        update.bindValue(QStringLiteral(":value"), value);
        update.bindValue(QStringLiteral(":now"), now);
        update.bindValue(QStringLiteral(":tool"), module);
        update.bindValue(QStringLiteral(":key"), key);
        if (update.exec()) {
            if (verboseLogging())
                qCInfo(lcConfig, "Updated config setting %s = %s", qUtf8Printable(key),
                       qUtf8Printable(loggable(key, value)));
            return true;
        }
        qCWarning(lcConfig, "Error updating %s = %s, %s", qUtf8Printable(key), qUtf8Printable(loggable(key, value)),
                  qUtf8Printable(update.lastError().text()));
        return false;
    }
    select.finish();

    qCDebug(lcConfig) << "HAVE TO INSERT!";
    // No row for this module and key yet: it is inserted with an empty modification time and
    // synced 0.
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT into settings (moduleKey, key, value, lastmodifieddate, synced) "
                                  "VALUES (:tool, :key, :value, :now, 0)"));
    insert.bindValue(QStringLiteral(":tool"), module);
    insert.bindValue(QStringLiteral(":key"), key);
    insert.bindValue(QStringLiteral(":value"), value);
    insert.bindValue(QStringLiteral(":now"), QStringLiteral(""));
    if (insert.exec()) {
        if (verboseLogging())
            qCInfo(lcConfig, "Added missing setting %s = %s", qUtf8Printable(key), qUtf8Printable(loggable(key, value)));
        return true;
    }
    qCWarning(lcConfig, "Error inserting %s = %s, %s", qUtf8Printable(key), qUtf8Printable(loggable(key, value)),
              qUtf8Printable(insert.lastError().text()));
    return false;
}

bool Config::saveFallback()
{
    QMutexLocker locker(&mutex);
    // Not written when the store runs on the fallback file itself, the database is read-only, or
    // the box id is still unset (empty, "init" or "system"); save() then returns false.
    if (usingFallbackConfig || !isWritable() || isUninitialized())
        return false;
    const bool written = writeToFile(fallbackPath, false);
    setFilePermissions();
    return written;
}

void Config::setFilePermissions()
{
    // Nothing to do before doPreOpenWork() has set the path, or while the file does not exist.
    if (fallbackPath.isEmpty() || !QFile::exists(fallbackPath))
        return;
    SystemSpecifics::chownToUser(fallbackPath);
    // Read and write for the owner, read for the group, nothing for others: the file
    // holds proxy passwords.
    vq::filemode::adjust(fallbackPath, S_IRUSR | S_IWUSR | S_IRGRP, S_IRWXO);
}

// ---- Database -----------------------------------------------------------------------------

QString Config::getDbTypeName() const
{
    return QStringLiteral("config");
}

QString Config::getDbFileName() const
{
    return QStringLiteral("config");
}

int Config::getCurrentDbVersion() const
{
    return 4;
}

bool Config::createInitialTables()
{
    QSqlQuery query(getConnection());
    // The primary key allows one row per key per module, so updateDbSetting() finds at most one
    // row to update.
    return query.exec(QStringLiteral(
            "CREATE TABLE if not exists settings  (key TEXT not null, value TEXT, defaultvalue TEXT, minvalue TEXT, "
            "maxvalue TEXT, label TEXT, synced INTEGER, lastmodifieddate TEXT, type INTEGER default 0, editmode "
            "INTEGER default 0, description TEXT, possiblevalues TEXT, source TEXT,sectionKey TEXT, sectionName "
            "TEXT, moduleKey TEXT not null, moduleName TEXT, moduleDescription TEXT, PRIMARY KEY(key, moduleKey));"));
}

bool Config::updateTimestampsToUtc()
{
    QSqlDatabase db = getConnection();
    // Rewrites are gathered first, keyed by (key, module), and the select goes out of scope before
    // any update runs on the same connection.
    QMap<QPair<QString, QString>, QString> rewritten;
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT key, moduleKey, lastmodifieddate FROM settings")))
            return false;
        while (query.next()) {
            const QString text = query.value(2).toString();
            // Empty and unparsable timestamps are left as they are. Text without an offset is read
            // as local time, so on a host at UTC+2 a stored 12:00 becomes 10:00 UTC.
            if (text.isEmpty())
                continue;
            const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
            if (!time.isValid())
                continue;
            rewritten.insert(qMakePair(query.value(0).toString(), query.value(1).toString()), utcTimestamp(time));
        }
    }

    QSqlQuery update(db);
    // One prepared statement is rebound per row; the first failing update stops the step and
    // reports false.
    if (!update.prepare(QStringLiteral("UPDATE settings SET lastmodifieddate = :lastmodifieddate "
                                       "WHERE key = :key AND moduleKey = :moduleKey")))
        return false;
    for (auto it = rewritten.constBegin(); it != rewritten.constEnd(); ++it) {
        update.bindValue(QStringLiteral(":lastmodifieddate"), it.value());
        update.bindValue(QStringLiteral(":key"), it.key().first);
        update.bindValue(QStringLiteral(":moduleKey"), it.key().second);
        if (!update.exec()) {
            qCCritical(lcConfig, "Could not update timestamp to UTC for setting %s - %s",
                       qUtf8Printable(it.key().second), qUtf8Printable(it.key().first));
            return false;
        }
    }
    return true;
}
