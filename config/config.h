/*
 * Declares the configuration key names, an interface through which a program supplies extra
 * defaults, and the Config store that serves them. Config is both a Qt object, so QML can call its
 * Q_INVOKABLE getters, and a VqSqlDatabase, whose virtual hooks it overrides to name, create and
 * version its own database. Values are read either by key alone, through const getters, or by
 * module and key, through non-const ones. Changes made with set last only through the save family
 * of calls. The key constants are the strings passed to these calls.
 */
#pragma once

#include "config/vqsqldatabase.h"

#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "logging/logger.h"

// Declared here so any file including this header can log under the same category.
Q_DECLARE_LOGGING_CATEGORY(lcConfig)

// Configuration keys. Keys are compared case-sensitively everywhere.
inline const QString CONFIG_BOXID = QStringLiteral("BOXID");
inline const QString CONFIG_SERVER = QStringLiteral("SERVER");
inline const QString CONFIG_HTTPS = QStringLiteral("HTTPS");
inline const QString CONFIG_PROXY = QStringLiteral("PROXY");
inline const QString CONFIG_PROXY_USER = QStringLiteral("PROXY_USER");
inline const QString CONFIG_PROXY_PASS = QStringLiteral("PROXY_PASS");
inline const QString CONFIG_USE_SYSTEMPROXY = QStringLiteral("USE_SYSTEM_PROXY");
inline const QString CONFIG_USE_CMSPROXY_AS_WEBPROXY = QStringLiteral("USE_CMSPROXY_AS_WEBPROXY");
inline const QString CONFIG_WEBPROXY = QStringLiteral("WEBPROXY");
inline const QString CONFIG_WEBPROXY_USER = QStringLiteral("WEBPROXY_USER");
inline const QString CONFIG_WEBPROXY_PASS = QStringLiteral("WEBPROXY_PASS");
inline const QString CONFIG_OFFLINE_PLAYER = QStringLiteral("OFFLINE_PLAYER");
inline const QString CONFIG_LOGLEVEL = QStringLiteral("LOGLEVEL");
inline const QString CONFIG_LOGRULES = QStringLiteral("LOGRULES");
inline const QString CONFIG_DOWNLOAD_LIMIT = QStringLiteral("DOWNLOAD_LIMIT");
inline const QString CONFIG_DOWNLOAD_LIMIT_SLOT = QStringLiteral("DOWNLOAD_LIMIT_SLOT");
inline const QString CONFIG_IGNORE_SSL_ERRORS = QStringLiteral("IGNORE_SSL_ERRORS");
inline const QString CONFIG_UPDATE_HOSTS_TABLE = QStringLiteral("UPDATE_HOSTS_TABLE");
inline const QString CONFIG_MQTT_ENABLE = QStringLiteral("MQTT_ENABLE");
inline const QString CONFIG_MQTT_HOST = QStringLiteral("MQTT_HOST");
inline const QString CONFIG_MQTT_PORT = QStringLiteral("MQTT_PORT");
inline const QString CONFIG_PEER_DOWNLOAD_ENABLE = QStringLiteral("PEER_DOWNLOAD_ENABLE");
inline const QString CONFIG_PEER_DOWNLOAD_MIN_FILESIZE = QStringLiteral("PEER_DOWNLOAD_MIN_FILESIZE");
inline const QString CONFIG_ORVELLINE_HUB_ENABLE = QStringLiteral("ORVELLINE_HUB_ENABLE");
inline const QString CONFIG_EPAPER_ENABLE = QStringLiteral("EPAPER_ENABLE");

// Lets a program add defaults of its own to the built-in ones.
class CustomConfig
{
public:
    // Returns key-to-value pairs; every subclass must supply them, since the method is pure
    // virtual.
    virtual QMap<QString, QVariant> getDefaultSettings() = 0;
    // Virtual so that deleting through a CustomConfig pointer also runs the subclass destructor.
    virtual ~CustomConfig() = default;
};

// The process-wide box configuration: the values of the program's own module and of
// the shared module "common", kept in <data>/db/config.db, mirrored to
// <data>/db/fallback.ini and answered from memory.
class Config : public QObject, public VqSqlDatabase
{
    Q_OBJECT

public:
    explicit Config(QObject *parent = nullptr);
    ~Config() override;

    // Once per process, before any other use; later calls change nothing.
    static void initialize(const QString &toolName, CustomConfig *customConfig);
    // The store with the calling thread's connection made ready; null before initialize().
    static Config *Instance();

    bool isInitialized() const;
    bool isUsingFallbackConfig() const;
    bool isCommonSetting(const QString &key) const;

    Q_INVOKABLE bool hasDebugLogLevel() const;
    Q_INVOKABLE QString getString(const QString &key) const;
    // The module overloads are not const, so they cannot be called through a const Config or from
    // inside the const key-only getters.
    Q_INVOKABLE QString getString(const QString &module, const QString &key);
    Q_INVOKABLE QStringList getStringList(const QString &key);
    Q_INVOKABLE QStringList getStringList(const QString &module, const QString &key);
    Q_INVOKABLE int getInt(const QString &key) const;
    Q_INVOKABLE int getInt(const QString &module, const QString &key);
    Q_INVOKABLE bool getBool(const QString &key) const;
    Q_INVOKABLE bool getBool(const QString &module, const QString &key);
    Q_INVOKABLE bool isUninitialized() const;
    Q_INVOKABLE QString getBoxId() const;

    QVariant getValue(const QString &key) const;
    QVariant getValue(const QString &module, const QString &key);
    Logger::Loglevel getLogLevel();
    QStringList getLoggingRules();

    void set(const QString &key, const QVariant &value);
    void set(const QString &module, const QString &key, const QVariant &value);
    bool save();

    bool reloadConfig();
    bool readFromFile(const QString &path);
    bool writeToFile(const QString &path, bool onlyCommon);
    bool saveDb();
    // Takes its strings by value and in the order key, value, module, unlike set, which puts the
    // module first.
    bool updateDbSetting(QString key, QString value, QString module);
    bool saveFallback();
    bool initDb();
    void loadDefaultSettings();
    void loadCustomDefaults();
    void setFilePermissions();

    // These five override VqSqlDatabase hooks; the base class calls them, so their signatures must
    // keep matching it.
    void doPreOpenWork() override;
    QString getDbTypeName() const override;
    QString getDbFileName() const override;
    bool createInitialTables() override;
    int getCurrentDbVersion() const override;

private:
    // Reports through its return whether the key was found and writes the value into the out
    // parameter.
    bool lookup(const QString &key, QVariant &value) const;
    bool updateTimestampsToUtc();
    void removeImportedLegacyFiles();

    // Keyed by key alone, with no module level, unlike writeOnlySettings.
    QMap<QString, QVariant> currentSettings;
    // Nested by module first, then by key.
    QMap<QString, QMap<QString, QVariant>> writeOnlySettings;
    // Mutable so const getters can lock it; recursive so a thread that holds it may lock it again
    // when one locked method calls another.
    mutable QRecursiveMutex mutex;
    bool initialized = false;
    QString toolName;
    QString fallbackPath;
    bool usingFallbackConfig = false;
    bool fallbackLoaded = false;
    bool preOpenDone = false;
    CustomConfig *customConfig = nullptr;
    // Legacy files whose values wait for a successful save before they are deleted.
    QStringList importedLegacyFiles;
};
