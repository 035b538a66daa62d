#include "stores/zubhandler.h"

#include "stores/sqlunit.h"

#include <QGlobalStatic>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <memory>

namespace {

Q_LOGGING_CATEGORY(lc, "zubhandler")

Q_GLOBAL_STATIC(ZubHandler, zubHandlerInstance)

using vq::stores::runUnit;
using vq::stores::warnFailure;
using Binds = QList<QPair<QString, QVariant>>;

const QString BoxIdName = QStringLiteral(":boxid");

// The box condition on a boxid column: IS NULL for a null box id, else the bound :boxid.
QString boxIs(const QString &boxId, const QString &column = QStringLiteral("boxid"))
{
    return boxId.isNull() ? column + QStringLiteral(" IS NULL") : column + QStringLiteral(" = :boxid");
}

// Named values of a statement, plus :boxid when the box condition uses it.
Binds withBox(Binds binds, const QString &boxId)
{
    if (!boxId.isNull())
        binds.append({BoxIdName, boxId});
    return binds;
}

bool prepareAndExec(QSqlQuery &query, const QString &statement, const Binds &binds)
{
    if (!query.prepare(statement))
        return false;
    for (const auto &bind : binds)
        query.bindValue(bind.first, bind.second);
    return query.exec();
}

// A read-only statement: forward-only so that rows are not cached twice.
bool select(QSqlQuery &query, const QString &statement, const Binds &binds)
{
    query.setForwardOnly(true);
    return prepareAndExec(query, statement, binds);
}

QString nonNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// Stored dates are mostly ISO text without an offset, "yyyy-MM-ddTHH:mm:ss" with optional
// ".zzz": those are read directly (as local time, like Qt's own reading); anything else,
// and every text this reading does not take as valid, goes through QVariant's conversion.
QDateTime readDateTime(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        const qsizetype size = text.size();
        const auto number = [&text](qsizetype from, qsizetype digits) {
            int result = 0;
            for (qsizetype i = from; i < from + digits; ++i) {
                const char16_t c = text.at(i).unicode();
                if (c < u'0' || c > u'9')
                    return -1;
                result = result * 10 + (c - u'0');
            }
            return result;
        };
        if ((size == 19 || (size == 23 && text.at(19) == QLatin1Char('.'))) && text.at(4) == QLatin1Char('-')
            && text.at(7) == QLatin1Char('-') && text.at(10) == QLatin1Char('T') && text.at(13) == QLatin1Char(':')
            && text.at(16) == QLatin1Char(':')) {
            const QDate date(number(0, 4), number(5, 2), number(8, 2));
            const QTime time(number(11, 2), number(14, 2), number(17, 2), size == 23 ? number(20, 3) : 0);
            if (date.isValid() && time.isValid())
                return QDateTime(date, time);
        }
    }
    return value.toDateTime();
}

const QString MediaFileColumns = QStringLiteral(
        "Id, Name, Extension, Crc, SizeBytes, DownloadUrl, Directory, ZubCategoryId, ZubElementGuid, LastModified");
const QString MediaFileColumnsOfM = QStringLiteral(
        "m.Id, m.Name, m.Extension, m.Crc, m.SizeBytes, m.DownloadUrl, m.Directory, m.ZubCategoryId, "
        "m.ZubElementGuid, m.LastModified");

// The ten media-file columns, by position.
ZubMediaFile readMediaFile(const QSqlQuery &query)
{
    ZubMediaFile file;
    file.id = query.value(0).toInt();
    file.name = query.value(1).toString();
    file.extension = query.value(2).toString();
    file.crc = static_cast<int>(static_cast<quint32>(query.value(3).toLongLong()));
    file.sizeBytes = query.value(4).toULongLong();
    file.downloadUrl = query.value(5).toString();
    file.directory = query.value(6).toString();
    file.zubCategoryId = query.value(7).toInt();
    const QVariant guid = query.value(8);
    file.zubElementGuid = guid.isNull() ? QString() : guid.toString();
    file.lastModified = readDateTime(query.value(9));
    return file;
}

// Columns that a column update may set, as the tables spell them.
const QStringList MediaFileTableColumns = {
    QStringLiteral("boxid"),        QStringLiteral("Id"),            QStringLiteral("Name"),
    QStringLiteral("Extension"),    QStringLiteral("Crc"),           QStringLiteral("SizeBytes"),
    QStringLiteral("DownloadUrl"),  QStringLiteral("Directory"),     QStringLiteral("ZubCategoryId"),
    QStringLiteral("ZubElementGuid"), QStringLiteral("LastModified"), QStringLiteral("IsDownloaded"),
};
const QStringList CategoryTableColumns = {
    QStringLiteral("boxid"), QStringLiteral("Id"),   QStringLiteral("ParentCategoryId"),
    QStringLiteral("ExternalId"), QStringLiteral("Name"), QStringLiteral("LastModified"),
};

// The version-1 schema, statement by statement.
const char *const InitialSchema[] = {
    "CREATE TABLE if not exists [Versions] ([Number] int PRIMARY KEY );",
    "CREATE TABLE if not exists [ZubCategories] ([Id] int, [ParentCategoryId] int NULL, "
    "[ExternalId] nvarchar(255)  NOT NULL, [Name] nvarchar(100)  NOT NULL, [LastModified] datetime  NOT NULL, "
    "PRIMARY KEY ([Id]));",
    "CREATE TABLE if not exists [ZubElements] ([Guid] uniqueidentifier, [ExternalId] nvarchar(255)  NOT NULL, "
    "[Name] nvarchar(100)  NOT NULL, [LastModified] datetime  NOT NULL, PRIMARY KEY ([Guid]));",
    "CREATE TABLE if not exists [ZubElementValues] ([Id] int IDENTITY(1,1), [Name] nvarchar(100)  NOT NULL, "
    "[Value] ntext  NOT NULL, [ZubElementGuid] uniqueidentifier  NOT NULL, PRIMARY KEY ([Id]), "
    "FOREIGN KEY ([ZubElementGuid]) REFERENCES [ZubElements] ([Guid]));",
    "CREATE TABLE if not exists [ZubMediaFiles] ([Id] int, [Name] nvarchar(255)  NOT NULL, "
    "[Extension] nvarchar(10)  NOT NULL, [Crc] int  NOT NULL, [SizeBytes] bigint  NOT NULL, "
    "[DownloadUrl] nvarchar(500)  NOT NULL, [Directory] nvarchar(500)  NOT NULL, [ZubCategoryId] int  NULL, "
    "[ZubElementGuid] uniqueidentifier  NULL, [LastModified] datetime  NOT NULL, [IsDownloaded] int NOT NULL, "
    "PRIMARY KEY ([Id]), FOREIGN KEY ([ZubCategoryId]) REFERENCES [ZubCategories] ([Id]), "
    "FOREIGN KEY ([ZubElementGuid]) REFERENCES [ZubElements] ([Guid]));",
    "CREATE TABLE if not exists [ZubViewResults] ([boxid] TEXT, [Id] int, [DataSourceKey] nvarchar(100)  NOT NULL, "
    "[SpotInstanceId] int  NOT NULL, [PluginInstanceDisplayName] nvarchar(100)  NOT NULL, "
    "[PluginContainerGuid] uniqueidentifier  NOT NULL, [PluginContainerShortName] nvarchar(20)  NOT NULL, "
    "[LastModified] datetime  NOT NULL, PRIMARY KEY ([Id]));",
    "CREATE TABLE if not exists [ZubElementZubCategory] ([ZubCategories_Id] int  NOT NULL, "
    "[ZubElements_Guid] uniqueidentifier  NOT NULL, PRIMARY KEY ([ZubCategories_Id], [ZubElements_Guid]), "
    "FOREIGN KEY ([ZubCategories_Id]) REFERENCES [ZubCategories] ([Id]), "
    "FOREIGN KEY ([ZubElements_Guid]) REFERENCES [ZubElements] ([Guid]));",
    "CREATE TABLE if not exists [ZubViewResultZubCategory] ([ZubCategories_Id] int  NOT NULL, "
    "[ZubViewResults_Id] int  NOT NULL, PRIMARY KEY ([ZubCategories_Id], [ZubViewResults_Id]), "
    "FOREIGN KEY ([ZubCategories_Id]) REFERENCES [ZubCategories] ([Id]), "
    "FOREIGN KEY ([ZubViewResults_Id]) REFERENCES [ZubViewResults] ([Id]));",
    "CREATE TABLE if not exists [ZubViewResultZubElement] ([ZubElements_Guid] uniqueidentifier  NOT NULL, "
    "[ZubViewResults_Id] int  NOT NULL, PRIMARY KEY ([ZubElements_Guid], [ZubViewResults_Id]), "
    "FOREIGN KEY ([ZubElements_Guid]) REFERENCES [ZubElements] ([Guid]), "
    "FOREIGN KEY ([ZubViewResults_Id]) REFERENCES [ZubViewResults] ([Id]));",
};

// The six indexes, in the same form for the first schema and after the box-id rebuild.
const char *const Indexes[] = {
    "CREATE INDEX if not exists [IX_FK_ZubCategoryZubMediaFile] ON [ZubMediaFiles] ([ZubCategoryId]);",
    "CREATE INDEX if not exists [IX_FK_ZubElementZubElementValues] ON [ZubElementValues] ([ZubElementGuid]);",
    "CREATE INDEX if not exists [IX_FK_ZubElementZubMediaFile] ON [ZubMediaFiles] ([ZubElementGuid]);",
    "CREATE INDEX if not exists [IX_FK_ZubElementZubCategory_ZubElements] ON [ZubElementZubCategory] "
    "([ZubElements_Guid]);",
    "CREATE INDEX if not exists [IX_FK_ZubViewResultZubCategory_ZubViewResults] ON [ZubViewResultZubCategory] "
    "([ZubViewResults_Id]);",
    "CREATE INDEX if not exists [IX_FK_ZubViewResultZubElement_ZubViewResults] ON [ZubViewResultZubElement] "
    "([ZubViewResults_Id]);",
};

// Lookup indexes that lead with the box id. The schema's own indexes predate the box
// id: with every key now starting with boxid, the planner prefers walking the box's
// whole key range over them. These are created after each open (no schema version);
// a file that cannot take them still works, only slower.
const char *const BoxIndexes[] = {
    "CREATE INDEX IF NOT EXISTS [IX_Box_ZubViewResults_SpotInstanceId] ON [ZubViewResults] ([boxid], [SpotInstanceId]);",
    "CREATE INDEX IF NOT EXISTS [IX_ZubViewResults_Id] ON [ZubViewResults] ([Id]);",
    "CREATE INDEX IF NOT EXISTS [IX_Box_ZubMediaFiles_IsDownloaded] ON [ZubMediaFiles] ([boxid], [IsDownloaded]);",
    "CREATE INDEX IF NOT EXISTS [IX_Box_ZubElements_ExternalId] ON [ZubElements] ([boxid], [ExternalId]);",
    "CREATE INDEX IF NOT EXISTS [IX_Box_ZubCategories_ExternalId] ON [ZubCategories] ([boxid], [ExternalId]);",
    // The link tables' own keys cover every column; these do too, or they lose to them.
    "CREATE INDEX IF NOT EXISTS [IX_Box_ZubViewResultZubCategory_ZubViewResults] ON [ZubViewResultZubCategory] "
    "([boxid], [ZubViewResults_Id], [ZubCategories_Id]);",
    "CREATE INDEX IF NOT EXISTS [IX_Box_ZubViewResultZubElement_ZubViewResults] ON [ZubViewResultZubElement] "
    "([boxid], [ZubViewResults_Id], [ZubElements_Guid]);",
    "CREATE INDEX IF NOT EXISTS [IX_Box_ZubElementZubCategory_ZubElements] ON [ZubElementZubCategory] "
    "([boxid], [ZubElements_Guid], [ZubCategories_Id]);",
};

const char *const DataTables[] = {
    "ZubCategories",         "ZubElements",              "ZubElementValues",        "ZubMediaFiles",
    "ZubViewResults",        "ZubElementZubCategory",    "ZubViewResultZubCategory", "ZubViewResultZubElement",
};

bool execLogged(QSqlQuery &query, const QString &statement)
{
    if (query.exec(statement))
        return true;
    qCCritical(lc, "Query %s failed: %s", qUtf8Printable(statement), qUtf8Printable(query.lastError().text()));
    return false;
}

} // namespace

ZubHandler::ZubHandler(QObject *parent)
    : QObject(parent)
{
    updateSteps.insert(3, [this] { return migrateToBoxIds(); });
    updateSteps.insert(4, [this] {
        QSqlDatabase db = getConnection();
        return updateDB_fixInvalidEntries(db);
    });
}

ZubHandler::~ZubHandler() = default;

ZubHandler *ZubHandler::Instance()
{
    ZubHandler *handler = zubHandlerInstance();
    if (handler)
        handler->connectToDatabase();
    return handler;
}

QString ZubHandler::getDbTypeName() const
{
    return QStringLiteral("zub");
}

QString ZubHandler::getDbFileName() const
{
    return QStringLiteral("zub");
}

int ZubHandler::getCurrentDbVersion() const
{
    return 4;
}

// ---- Schema and upgrades --------------------------------------------------------------

void ZubHandler::doPostUpdateWork()
{
    QSqlQuery query(getConnection());
    for (const char *statement : BoxIndexes) {
        if (!query.exec(QString::fromLatin1(statement))) {
            qCWarning(lc, "Could not create a lookup index: %s", qUtf8Printable(query.lastError().text()));
            return;
        }
    }
}

bool ZubHandler::createInitialTables()
{
    QSqlQuery query(getConnection());
    for (const char *statement : InitialSchema) {
        if (!query.exec(QString::fromLatin1(statement)))
            return false;
    }
    for (const char *statement : Indexes) {
        if (!query.exec(QString::fromLatin1(statement)))
            return false;
    }
    return true;
}

bool ZubHandler::migrateToBoxIds()
{
    QSqlDatabase db = getConnection();
    struct Table
    {
        const char *name;
        QStringList columns;
        QStringList types;
        const char *key;
        const char *foreignKeys;
    };
    const Table dataTables[] = {
        {"ZubCategories",
         {"Id", "ParentCategoryId", "ExternalId", "Name", "LastModified"},
         {"int", "int NULL", "nvarchar(255)  NOT NULL", "nvarchar(100)  NOT NULL", "datetime  NOT NULL"},
         "Id",
         nullptr},
        {"ZubElements",
         {"Guid", "ExternalId", "Name", "LastModified"},
         {"uniqueidentifier", "nvarchar(255)  NOT NULL", "nvarchar(100)  NOT NULL", "datetime  NOT NULL"},
         "Guid",
         nullptr},
        {"ZubElementValues",
         {"Id", "Name", "Value", "ZubElementGuid"},
         {"int IDENTITY(1,1)", "nvarchar(100)  NOT NULL", "ntext  NOT NULL", "uniqueidentifier  NOT NULL"},
         "Id",
         "FOREIGN KEY (ZubElementGuid) REFERENCES ZubElements (Guid)"},
        {"ZubMediaFiles",
         {"Id", "Name", "Extension", "Crc", "SizeBytes", "DownloadUrl", "Directory", "ZubCategoryId",
          "ZubElementGuid", "LastModified", "IsDownloaded"},
         {"int", "nvarchar(255)  NOT NULL", "nvarchar(10)  NOT NULL", "int  NOT NULL", "bigint  NOT NULL",
          "nvarchar(500)  NOT NULL", "nvarchar(500)  NOT NULL", "int  NULL", "uniqueidentifier  NULL",
          "datetime  NOT NULL", "int NOT NULL"},
         "Id",
         "FOREIGN KEY (ZubCategoryId) REFERENCES ZubCategories (Id), "
         "FOREIGN KEY (ZubElementGuid) REFERENCES ZubElements (Guid)"},
    };
    const Table linkTables[] = {
        {"ZubElementZubCategory",
         {"ZubCategories_Id", "ZubElements_Guid"},
         {"int  NOT NULL", "uniqueidentifier  NOT NULL"},
         "ZubCategories_Id, ZubElements_Guid",
         "FOREIGN KEY (ZubCategories_Id) REFERENCES ZubCategories (Id),"
         "FOREIGN KEY (ZubElements_Guid) REFERENCES ZubElements (Guid)"},
        {"ZubViewResultZubCategory",
         {"ZubCategories_Id", "ZubViewResults_Id"},
         {"int  NOT NULL", "int  NOT NULL"},
         "ZubCategories_Id, ZubViewResults_Id",
         "FOREIGN KEY (ZubCategories_Id) REFERENCES ZubCategories (Id),"
         "FOREIGN KEY (ZubViewResults_Id) REFERENCES ZubViewResults (Id)"},
        {"ZubViewResultZubElement",
         {"ZubElements_Guid", "ZubViewResults_Id"},
         {"uniqueidentifier  NOT NULL", "int  NOT NULL"},
         "ZubElements_Guid, ZubViewResults_Id",
         "FOREIGN KEY (ZubElements_Guid) REFERENCES ZubElements (Guid),"
         "FOREIGN KEY (ZubViewResults_Id) REFERENCES ZubViewResults (Id)"},
    };
    const auto addBoxId = [&db](const Table &table) {
        return VqSqlDatabase::alterTableAddBoxId(db, QString::fromLatin1(table.name), table.columns, table.types,
                                                 QString::fromLatin1(table.key),
                                                 table.foreignKeys ? QString::fromLatin1(table.foreignKeys)
                                                                   : QString());
    };

    for (const Table &table : dataTables) {
        if (!addBoxId(table))
            return false;
    }

    QSqlQuery query(db);
    const QString toMaster = QStringLiteral("UPDATE ZubViewResults SET BoxId = :boxid");
    if (!prepareAndExec(query, toMaster, {{BoxIdName, getMasterBoxId()}})) {
        qCCritical(lc, "Query %s failed: %s", qUtf8Printable(toMaster), qUtf8Printable(query.lastError().text()));
        return false;
    }

    const QString rebuildViewResults[] = {
        QStringLiteral("CREATE TABLE if not exists [ZubViewResults_copy] ([boxid] TEXT, [Id] int, "
                       "[DataSourceKey] nvarchar(100)  NOT NULL, [SpotInstanceId] int  NOT NULL, "
                       "[PluginInstanceDisplayName] nvarchar(100)  NOT NULL, "
                       "[PluginContainerGuid] uniqueidentifier  NOT NULL, "
                       "[PluginContainerShortName] nvarchar(20)  NOT NULL, [LastModified] datetime  NOT NULL, "
                       "PRIMARY KEY([boxid], [Id]));"),
        QStringLiteral("INSERT INTO ZubViewResults_copy (boxid, Id, DataSourceKey, SpotInstanceId, "
                       "PluginInstanceDisplayName, PluginContainerGuid, PluginContainerShortName, LastModified) "
                       "SELECT boxid, Id, DataSourceKey, SpotInstanceId, PluginInstanceDisplayName, "
                       "PluginContainerGuid, PluginContainerShortName, LastModified FROM ZubViewResults;"),
        QStringLiteral("DROP TABLE ZubViewResults;"),
        QStringLiteral("ALTER TABLE ZubViewResults_copy RENAME TO ZubViewResults"),
    };
    for (const QString &statement : rebuildViewResults) {
        if (!execLogged(query, statement))
            return false;
    }

    for (const Table &table : linkTables) {
        if (!addBoxId(table))
            return false;
    }

    if (!execLogged(query, QStringLiteral("DROP TABLE Versions;")))
        return false;
    // Dropping a table during a rebuild dropped its indexes.
    for (const char *statement : Indexes) {
        if (!execLogged(query, QString::fromLatin1(statement)))
            return false;
    }
    return true;
}

bool ZubHandler::updateDB_fixInvalidEntries(QSqlDatabase &db)
{
    QSqlQuery query(db);
    for (const char *table : DataTables) {
        const QString statement = QStringLiteral("DELETE FROM %1 WHERE boxid IS NULL;").arg(QLatin1String(table));
        if (!query.exec(statement)) {
            qCCritical(lc, "DB clean up operation to update db version failed. query: %s message: %s",
                       qUtf8Printable(statement), qUtf8Printable(query.lastError().text()));
            return false;
        }
    }
    return true;
}

// ---- Writers --------------------------------------------------------------------------

bool ZubHandler::runSingle(const char *signature, const QString &statement, const QVariantMap &values)
{
    QSqlQuery query(getConnection());
    Binds binds;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        binds.append({it.key(), it.value()});
    if (prepareAndExec(query, statement, binds))
        return true;
    warnFailure(lc(), signature, query.lastError());
    return false;
}

bool ZubHandler::addCategory(const QString &boxId, int id, const QString &externalId, const QString &name,
                             const QString &lastModified, int parentCategoryId)
{
    if (externalId.isEmpty()) {
        qCDebug(lc, "ZubHandler::addCategory: Invalid ExternalId received");
        return false;
    }
    return runSingle("bool ZubHandler::addCategory(const QString&, int, const QString&, const QString&, const "
                     "QString&, int)",
                     QStringLiteral("INSERT OR REPLACE INTO ZubCategories (boxid, Id, ExternalId, Name, LastModified, "
                                    "ParentCategoryId) VALUES (:boxid, :id, :eid, :name, :lastmod, :parentId);"),
                     {{BoxIdName, boxId},
                      {QStringLiteral(":id"), id},
                      {QStringLiteral(":eid"), externalId},
                      {QStringLiteral(":name"), nonNull(name)},
                      {QStringLiteral(":lastmod"), lastModified},
                      {QStringLiteral(":parentId"),
                       parentCategoryId == 0 ? QVariant() : QVariant(QString::number(parentCategoryId))}});
}

bool ZubHandler::addElement(const QString &boxId, const QString &guid, const QString &externalId,
                            const QString &name, const QString &lastModified)
{
    return runSingle("bool ZubHandler::addElement(const QString&, const QString&, const QString&, const QString&, "
                     "const QString&)",
                     QStringLiteral("INSERT OR REPLACE INTO ZubElements (boxid, Guid, ExternalId, Name, LastModified) "
                                    "VALUES (:boxid, :guid, :extid, :name, :lastmod);"),
                     {{BoxIdName, boxId},
                      {QStringLiteral(":guid"), guid},
                      {QStringLiteral(":extid"), externalId},
                      {QStringLiteral(":name"), nonNull(name)},
                      {QStringLiteral(":lastmod"), lastModified}});
}

bool ZubHandler::addElementValue(const QString &boxId, uint id, const QString &name, const QString &value,
                                 const QString &elementGuid)
{
    const QString remove = QStringLiteral("DELETE FROM ZubElementValues WHERE ZubElementGuid=:guid AND name =:name AND ")
            + boxIs(boxId) + QLatin1Char(';');
    const QString insert = QStringLiteral("INSERT OR REPLACE INTO ZubElementValues (boxid, Id, Name, Value, "
                                          "ZubElementGuid) VALUES (:boxid, :id, :name, :value, :guid);");
    return runUnit(getConnection(), lc(),
                   "bool ZubHandler::addElementValue(const QString&, uint, const QString&, const QString&, const "
                   "QString&)",
                   [&](QSqlQuery &query) {
                       return prepareAndExec(query, remove,
                                             withBox({{QStringLiteral(":guid"), elementGuid},
                                                      {QStringLiteral(":name"), name}},
                                                     boxId))
                               && prepareAndExec(query, insert,
                                                 {{BoxIdName, boxId},
                                                  {QStringLiteral(":id"), id},
                                                  {QStringLiteral(":name"), name},
                                                  {QStringLiteral(":value"), nonNull(value)},
                                                  {QStringLiteral(":guid"), elementGuid}});
                   });
}

bool ZubHandler::addMediaFileRow(const QString &boxId, int id, const QString &name, const QString &extension,
                                 qint64 crc, qint64 sizeBytes, const QString &downloadUrl, const QString &directory,
                                 const QString &lastModified, const QVariant &categoryId,
                                 const QVariant &elementGuid, const char *signature)
{
    QString columns = QStringLiteral("boxid, Id, Name, Extension, Crc, SizeBytes, DownloadUrl, Directory, LastModified");
    QString values = QStringLiteral(":boxid, :id, :name, :ext, :crc, :size, :url, :dir, :lastmod");
    QVariantMap binds = {
        {BoxIdName, boxId},
        {QStringLiteral(":id"), id},
        {QStringLiteral(":name"), name},
        {QStringLiteral(":ext"), extension},
        {QStringLiteral(":crc"), crc},
        {QStringLiteral(":size"), sizeBytes},
        {QStringLiteral(":url"), downloadUrl},
        {QStringLiteral(":dir"), directory},
        {QStringLiteral(":lastmod"), lastModified},
    };
    if (categoryId.isValid()) {
        columns += QStringLiteral(", ZubCategoryId");
        values += QStringLiteral(", :cid");
        binds.insert(QStringLiteral(":cid"), categoryId);
    }
    if (elementGuid.isValid()) {
        columns += QStringLiteral(", ZubElementGuid");
        values += QStringLiteral(", :guid");
        binds.insert(QStringLiteral(":guid"), elementGuid);
    }
    return runSingle(signature,
                     QStringLiteral("INSERT OR REPLACE INTO ZubMediaFiles (%1, IsDownloaded) VALUES (%2, 0);")
                             .arg(columns, values),
                     binds);
}

bool ZubHandler::addMediaFile(const QString &boxId, int id, const QString &name, const QString &extension,
                              qint64 crc, qint64 sizeBytes, const QString &downloadUrl, const QString &directory,
                              const QString &lastModified)
{
    return addMediaFileRow(boxId, id, name, extension, crc, sizeBytes, downloadUrl, directory, lastModified,
                           QVariant(), QVariant(),
                           "bool ZubHandler::addMediaFile(const QString&, int, const QString&, const QString&, "
                           "qint64, qint64, const QString&, const QString&, const QString&)");
}

bool ZubHandler::addMediaFile(const QString &boxId, int id, const QString &name, const QString &extension,
                              qint64 crc, qint64 sizeBytes, const QString &downloadUrl, const QString &directory,
                              const QString &lastModified, int categoryId)
{
    return addMediaFileRow(boxId, id, name, extension, crc, sizeBytes, downloadUrl, directory, lastModified,
                           QVariant(categoryId), QVariant(),
                           "bool ZubHandler::addMediaFile(const QString&, int, const QString&, const QString&, "
                           "qint64, qint64, const QString&, const QString&, const QString&, int)");
}

bool ZubHandler::addMediaFile(const QString &boxId, int id, const QString &name, const QString &extension,
                              qint64 crc, qint64 sizeBytes, const QString &downloadUrl, const QString &directory,
                              const QString &lastModified, const QString &elementGuid)
{
    return addMediaFileRow(boxId, id, name, extension, crc, sizeBytes, downloadUrl, directory, lastModified,
                           QVariant(), QVariant(elementGuid),
                           "bool ZubHandler::addMediaFile(const QString&, int, const QString&, const QString&, "
                           "qint64, qint64, const QString&, const QString&, const QString&, const QString&)");
}

bool ZubHandler::addViewResult(const QString &boxId, int id, const QString &dataSourceKey, int spotInstanceId,
                               const QString &pluginInstanceDisplayName, const QString &pluginContainerGuid,
                               const QString &pluginContainerShortName, const QString &lastModified)
{
    const QString insert = QStringLiteral(
            "INSERT OR REPLACE INTO ZubViewResults (boxid, Id, DataSourceKey, SpotInstanceId, "
            "PluginInstanceDisplayName, PluginContainerGuid, PluginContainerShortName, LastModified) "
            "VALUES (:boxid, :id, :dsk, :siid, :pidn, :pcg, :pcsn, :lastmod);");
    const QString unlinkCategories = QStringLiteral("DELETE FROM ZubViewResultZubCategory WHERE ZubViewResults_id = :id AND ")
            + boxIs(boxId) + QLatin1Char(';');
    const QString unlinkElements = QStringLiteral("DELETE FROM ZubViewResultZubElement WHERE ZubViewResults_id = :id AND ")
            + boxIs(boxId) + QLatin1Char(';');
    const Binds idAndBox = withBox({{QStringLiteral(":id"), id}}, boxId);
    return runUnit(getConnection(), lc(),
                   "bool ZubHandler::addViewResult(const QString&, int, const QString&, int, const QString&, const "
                   "QString&, const QString&, const QString&)",
                   [&](QSqlQuery &query) {
                       return prepareAndExec(query, insert,
                                             {{BoxIdName, boxId},
                                              {QStringLiteral(":id"), id},
                                              {QStringLiteral(":dsk"), dataSourceKey},
                                              {QStringLiteral(":siid"), spotInstanceId},
                                              {QStringLiteral(":pidn"), pluginInstanceDisplayName},
                                              {QStringLiteral(":pcg"), pluginContainerGuid},
                                              {QStringLiteral(":pcsn"), pluginContainerShortName},
                                              {QStringLiteral(":lastmod"), lastModified}})
                               && prepareAndExec(query, unlinkCategories, idAndBox)
                               && prepareAndExec(query, unlinkElements, idAndBox);
                   });
}

bool ZubHandler::deleteViewResult(const QString &boxId, int id)
{
    const QString statements[] = {
        QStringLiteral("DELETE FROM ZubViewResults WHERE Id = :id AND ") + boxIs(boxId) + QLatin1Char(';'),
        QStringLiteral("DELETE FROM ZubViewResultZubCategory WHERE ZubViewResults_Id = :id AND ") + boxIs(boxId)
                + QLatin1Char(';'),
        QStringLiteral("DELETE FROM ZubViewResultZubElement WHERE ZubViewResults_Id = :id AND ") + boxIs(boxId)
                + QLatin1Char(';'),
    };
    const Binds idAndBox = withBox({{QStringLiteral(":id"), id}}, boxId);
    return runUnit(getConnection(), lc(), "bool ZubHandler::deleteViewResult(const QString&, int)",
                   [&](QSqlQuery &query) {
                       for (const QString &statement : statements) {
                           if (!prepareAndExec(query, statement, idAndBox))
                               return false;
                       }
                       return true;
                   });
}

bool ZubHandler::connectCategoryWithElement(const QString &boxId, int categoryId, const QString &elementGuid)
{
    return runSingle("bool ZubHandler::connectCategoryWithElement(const QString&, int, const QString&)",
                     QStringLiteral("INSERT OR REPLACE INTO ZubElementZubCategory (boxid, ZubCategories_Id, "
                                    "ZubElements_Guid) VALUES (:boxid, :id, :guid);"),
                     {{BoxIdName, boxId}, {QStringLiteral(":id"), categoryId}, {QStringLiteral(":guid"), elementGuid}});
}

bool ZubHandler::connectCategoryWithViewResult(const QString &boxId, int categoryId, int viewResultId)
{
    return runSingle("bool ZubHandler::connectCategoryWithViewResult(const QString&, int, int)",
                     QStringLiteral("INSERT OR REPLACE INTO ZubViewResultZubCategory (boxid, ZubCategories_Id, "
                                    "ZubViewResults_Id) VALUES (:boxid, :catid, :vrid);"),
                     {{BoxIdName, boxId}, {QStringLiteral(":catid"), categoryId}, {QStringLiteral(":vrid"), viewResultId}});
}

bool ZubHandler::connectElementWithViewResult(const QString &boxId, const QString &elementGuid, int viewResultId)
{
    return runSingle("bool ZubHandler::connectElementWithViewResult(const QString&, const QString&, int)",
                     QStringLiteral("INSERT OR REPLACE INTO ZubViewResultZubElement (boxid, ZubElements_Guid, "
                                    "ZubViewResults_Id) VALUES (:boxid, :guid, :vrid);"),
                     {{BoxIdName, boxId}, {QStringLiteral(":guid"), elementGuid}, {QStringLiteral(":vrid"), viewResultId}});
}

bool ZubHandler::runBatch(const char *signature, const QString &statement, const QVariantList &first,
                          const QVariantList &second, const QVariantList &third)
{
    if (second.isEmpty())
        return true;
    return runUnit(getConnection(), lc(), signature, [&](QSqlQuery &query) {
        if (!query.prepare(statement))
            return false;
        query.addBindValue(first);
        query.addBindValue(second);
        query.addBindValue(third);
        return query.execBatch(QSqlQuery::ValuesAsRows);
    });
}

namespace {
template<typename T>
QVariantList repeated(const T &value, qsizetype count)
{
    return QVariantList(count, QVariant::fromValue(value));
}

template<typename T>
QVariantList variants(const QList<T> &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const T &value : values)
        list.append(QVariant::fromValue(value));
    return list;
}
} // namespace

bool ZubHandler::connectCategoriesWithViewResult(const QString &boxId, const QList<int> &categoryIds,
                                                 int viewResultId)
{
    return runBatch("bool ZubHandler::connectCategoriesWithViewResult(const QString&, const QList<int>&, int)",
                    QStringLiteral("INSERT OR REPLACE INTO ZubViewResultZubCategory (boxid, ZubCategories_Id, "
                                   "ZubViewResults_Id) VALUES (?, ?, ?);"),
                    repeated(boxId, categoryIds.size()), variants(categoryIds),
                    repeated(viewResultId, categoryIds.size()));
}

bool ZubHandler::connectCategoriesWithElement(const QString &boxId, const QList<int> &categoryIds,
                                              const QString &elementGuid)
{
    return runBatch("bool ZubHandler::connectCategoriesWithElement(const QString&, const QList<int>&, const "
                    "QString&)",
                    QStringLiteral("INSERT OR REPLACE INTO ZubElementZubCategory (boxid, ZubCategories_Id, "
                                   "ZubElements_Guid) VALUES (?, ?, ?);"),
                    repeated(boxId, categoryIds.size()), variants(categoryIds),
                    repeated(elementGuid, categoryIds.size()));
}

bool ZubHandler::connectElementsWithViewResult(const QString &boxId, const QStringList &elementGuids,
                                               int viewResultId)
{
    return runBatch("bool ZubHandler::connectElementsWithViewResult(const QString&, const QStringList&, int)",
                    QStringLiteral("INSERT OR REPLACE INTO ZubViewResultZubElement (boxid, ZubElements_Guid, "
                                   "ZubViewResults_Id) VALUES (?, ?, ?);"),
                    repeated(boxId, elementGuids.size()), variants(elementGuids),
                    repeated(viewResultId, elementGuids.size()));
}

bool ZubHandler::markMediaFileDownloaded(const QString &boxId, int id)
{
    qCDebug(lc, "Marking MediaFile %d as downloaded", id);
    QVariantMap binds = {{QStringLiteral(":id"), id}};
    if (!boxId.isNull())
        binds.insert(BoxIdName, boxId);
    return runSingle("bool ZubHandler::markMediaFileDownloaded(const QString&, int)",
                     QStringLiteral("UPDATE ZubMediaFiles SET IsDownloaded = 1 WHERE Id = :id AND ") + boxIs(boxId)
                             + QLatin1Char(';'),
                     binds);
}

bool ZubHandler::updateColumns(const char *signature, const QString &table, const QStringList &columns,
                               const QString &boxId, int id, const QMap<QString, QString> &values)
{
    if (values.isEmpty())
        return true;
    QStringList assignments;
    QVariantMap binds = {{QStringLiteral(":id"), id}};
    if (!boxId.isNull())
        binds.insert(BoxIdName, boxId);
    int index = 0;
    for (auto it = values.cbegin(); it != values.cend(); ++it, ++index) {
        const auto column = std::find_if(columns.cbegin(), columns.cend(), [&it](const QString &name) {
            return name.compare(it.key(), Qt::CaseInsensitive) == 0;
        });
        if (column == columns.cend()) {
            // Only the table's own column names ever reach the statement.
            qCWarning(lc, "%s: no column %s in %s; nothing changed", signature, qUtf8Printable(it.key()),
                      qUtf8Printable(table));
            return false;
        }
        const QString placeholder = QStringLiteral(":value%1").arg(index);
        assignments.append(*column + QStringLiteral(" = ") + placeholder);
        binds.insert(placeholder, it.value().isNull() ? QVariant() : QVariant(it.value()));
    }
    return runSingle(signature,
                     QStringLiteral("UPDATE %1 SET %2 WHERE Id = :id AND %3;")
                             .arg(table, assignments.join(QStringLiteral(", ")), boxIs(boxId)),
                     binds);
}

bool ZubHandler::updateCategory(const QString &boxId, int id, const QMap<QString, QString> &values)
{
    return updateColumns("bool ZubHandler::updateCategory(const QString&, int, const QMap<QString, QString>&)",
                         QStringLiteral("ZubCategories"), CategoryTableColumns, boxId, id, values);
}

bool ZubHandler::updateMediaFile(const QString &boxId, int id, const QMap<QString, QString> &values)
{
    return updateColumns("bool ZubHandler::updateMediaFile(const QString&, int, const QMap<QString, QString>&)",
                         QStringLiteral("ZubMediaFiles"), MediaFileTableColumns, boxId, id, values);
}

// ---- Lookups --------------------------------------------------------------------------

bool ZubHandler::exists(const char *statement, const char *placeholder, const QVariant &key, const QString &boxId,
                        const char *signature, const char *duplicateFormat) const
{
    QSqlQuery query(getConnection());
    if (!select(query, QLatin1String(statement) + boxIs(boxId) + QLatin1Char(';'),
                withBox({{QLatin1String(placeholder), key}}, boxId))) {
        warnFailure(lc(), signature, query.lastError());
        return false;
    }
    if (!query.next())
        return false;
    if (duplicateFormat && query.next())
        qCWarning(lc, "%s", qUtf8Printable(QString::fromLatin1(duplicateFormat).arg(key.toString())));
    return true;
}

bool ZubHandler::categoryExists(const QString &boxid, int Id) const
{
    return exists("SELECT Id FROM ZubCategories WHERE Id = :id AND ", ":id", Id, boxid,
                  "bool ZubHandler::categoryExists(const QString&, int) const",
                  "Multiple ZubCategories with the same ID %1 !!!!");
}

bool ZubHandler::elementExists(const QString &boxid, const QString &guid) const
{
    return exists("SELECT Guid FROM ZubElements WHERE Guid = :guid AND ", ":guid", guid, boxid,
                  "bool ZubHandler::elementExists(const QString&, const QString&) const",
                  "Multiple ZubElements with the same GUID %1 !!!!");
}

bool ZubHandler::mediaFileExists(const QString &boxid, int Id) const
{
    return exists("SELECT Id from ZubMediaFiles WHERE Id = :id AND ", ":id", Id, boxid,
                  "bool ZubHandler::mediaFileExists(const QString&, int) const",
                  "Multiple ZubMediaFiles with the same ID %1 !!!!");
}

bool ZubHandler::viewResultExists(const QString &boxid, int Id) const
{
    return exists("SELECT Id FROM ZubViewResults WHERE Id = :id AND ", ":id", Id, boxid,
                  "bool ZubHandler::viewResultExists(const QString&, int) const",
                  "Multiple ZubViewResults with the same ID %1 !!!!");
}

bool ZubHandler::spotInstanceIdExists(const QString &boxid, int Id) const
{
    return exists("SELECT SpotInstanceId FROM ZubViewResults WHERE SpotInstanceId = :id AND ", ":id", Id, boxid,
                  "bool ZubHandler::spotInstanceIdExists(const QString&, int) const", nullptr);
}

int ZubHandler::countLinks(const char *statement, const QString &boxId, int viewResultId) const
{
    QSqlQuery query(getConnection());
    if (!select(query, QLatin1String(statement) + boxIs(boxId) + QLatin1Char(';'),
                withBox({{QStringLiteral(":id"), viewResultId}}, boxId))
        || !query.next())
        return 0;
    return query.value(0).toInt();
}

int ZubHandler::getCategoryCountForViewResult(const QString &boxid, int viewResultId) const
{
    return countLinks("SELECT COUNT(*) FROM ZubViewResultZubCategory WHERE ZubViewResults_Id = :id AND ", boxid,
                      viewResultId);
}

int ZubHandler::getCategoryCountForViewResult(int viewResultId) const
{
    return getCategoryCountForViewResult(getMasterBoxId(), viewResultId);
}

int ZubHandler::getElementCountForViewResult(int viewResultId) const
{
    return getElementCountForViewResult(getMasterBoxId(), viewResultId);
}

int ZubHandler::getElementCountForViewResult(const QString &boxid, int viewResultId) const
{
    return countLinks("SELECT COUNT(*) FROM ZubViewResultZubElement WHERE ZubViewResults_Id = :id AND ", boxid,
                      viewResultId);
}

uint ZubHandler::getNextEventValueId(const QString &boxId) const
{
    QSqlQuery query(getConnection());
    if (!select(query, QStringLiteral("SELECT MAX(Id) FROM ZubElementValues WHERE ") + boxIs(boxId) + QLatin1Char(';'),
                withBox({}, boxId))) {
        warnFailure(lc(), "uint ZubHandler::getNextEventValueId(const QString&) const", query.lastError());
        return 0;
    }
    return query.next() ? query.value(0).toUInt() : 0;
}

QString ZubHandler::getMediaFileDirectoryByElementGUID(const QString &elementGuid) const
{
    return getMediaFileDirectoryByElementGUID(getMasterBoxId(), elementGuid);
}

QString ZubHandler::getMediaFileDirectoryByElementGUID(const QString &boxid, const QString &elementGuid) const
{
    QSqlQuery query(getConnection());
    if (!select(query,
                QStringLiteral("SELECT Directory FROM ZubMediaFiles WHERE ZubElementGuid = :guid AND ") + boxIs(boxid)
                        + QStringLiteral(" ORDER BY Directory ASC LIMIT 1;"),
                withBox({{QStringLiteral(":guid"), elementGuid}}, boxid))
        || !query.next())
        return QString();
    return query.value(0).toString().replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString ZubHandler::lastModified(const char *statement, const QString &boxId, const char *signature) const
{
    QSqlQuery query(getConnection());
    if (!select(query, QLatin1String(statement) + boxIs(boxId) + QLatin1Char(';'), withBox({}, boxId)))
        warnFailure(lc(), signature, query.lastError());
    QString text;
    if (query.isActive() && query.next())
        text = query.value(0).toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    return text.isEmpty() ? QStringLiteral("1900-01-01") : text;
}

QString ZubHandler::getLastModifiedCategory(const QString &boxId) const
{
    return lastModified("SELECT MAX(LastModified) FROM ZubCategories WHERE ", boxId,
                        "QString ZubHandler::getLastModifiedCategory(const QString&) const");
}

QString ZubHandler::getLastModifiedElement(const QString &boxId) const
{
    return lastModified("SELECT MAX(LastModified) FROM ZubElements WHERE ", boxId,
                        "QString ZubHandler::getLastModifiedElement(const QString&) const");
}

QString ZubHandler::getLastModifiedViewResult(const QString &boxId) const
{
    return lastModified("SELECT MAX(LastModified) FROM ZubViewResults WHERE ", boxId,
                        "QString ZubHandler::getLastModifiedViewResult(const QString&) const");
}

// ---- Id lists -------------------------------------------------------------------------

QList<int> ZubHandler::getMissingCategoryIDs(const QString &boxId) const
{
    QList<int> ids;
    QSqlQuery query(getConnection());
    const QString box = boxIs(boxId);
    if (!select(query,
                QStringLiteral("SELECT ZubCategories_Id FROM ZubViewResultZubCategory  WHERE ZubCategories_Id NOT IN "
                               "(SELECT Id FROM ZubCategories WHERE ")
                        + box + QStringLiteral(") AND ") + box + QLatin1Char(';'),
                withBox({}, boxId))) {
        warnFailure(lc(), "QList<int> ZubHandler::getMissingCategoryIDs(const QString&) const", query.lastError());
        return ids;
    }
    while (query.next())
        ids.append(query.value(0).toInt());
    return ids;
}

QVector<int> ZubHandler::getExistingViewResultIDs(const QString &boxId) const
{
    QVector<int> ids;
    QSqlQuery query(getConnection());
    if (!select(query, QStringLiteral("SELECT Id FROM ZubViewResults WHERE ") + boxIs(boxId) + QLatin1Char(';'),
                withBox({}, boxId))) {
        warnFailure(lc(), "QVector<int> ZubHandler::getExistingViewResultIDs(const QString&) const",
                    query.lastError());
        return ids;
    }
    while (query.next())
        ids.append(query.value(0).toInt());
    return ids;
}

QList<int> ZubHandler::getCategoryIDsForElement(const QString &elementGuid) const
{
    return getCategoryIDsForElement(getMasterBoxId(), elementGuid);
}

QList<int> ZubHandler::getCategoryIDsForElement(const QString &boxid, const QString &elementGuid) const
{
    QList<int> ids;
    QSqlQuery query(getConnection());
    if (!select(query,
                QStringLiteral("SELECT      ZubCategories_Id FROM ZubElementZubCategory WHERE ZubElements_Guid = :guid "
                               "AND ")
                        + boxIs(boxid) + QLatin1Char(';'),
                withBox({{QStringLiteral(":guid"), elementGuid}}, boxid))) {
        qCDebug(lc, "%s", qUtf8Printable(vq::stores::errorText(query.lastError())));
        return ids;
    }
    while (query.next())
        ids.append(query.value(0).toInt());
    return ids;
}

QList<QString> ZubHandler::getMissingElementGUIDs(const QString &boxId) const
{
    QList<QString> guids;
    QSqlQuery query(getConnection());
    const QString box = boxIs(boxId);
    if (!select(query,
                QStringLiteral("SELECT ZubElements_Guid FROM ZubViewResultZubElement WHERE ZubElements_Guid NOT IN "
                               "(SELECT Guid FROM ZubElements WHERE ")
                        + box + QStringLiteral(") AND ") + box + QLatin1Char(';'),
                withBox({}, boxId))) {
        warnFailure(lc(), "QList<QString> ZubHandler::getMissingElementGUIDs(const QString&) const",
                    query.lastError());
        return guids;
    }
    while (query.next())
        guids.append(query.value(0).toString());
    return guids;
}

// ---- Media files and categories -------------------------------------------------------

QList<ZubMediaFile> ZubHandler::readMediaFiles(const QString &statement, const QString &boxId,
                                               const char *placeholder, const QVariant &key, QSqlError &error) const
{
    QList<ZubMediaFile> files;
    QSqlQuery query(getConnection());
    Binds binds;
    if (placeholder)
        binds.append({QLatin1String(placeholder), key});
    if (!select(query, statement, withBox(binds, boxId))) {
        error = query.lastError();
        if (!error.isValid())
            error = QSqlError(QString(), QStringLiteral("unknown error"), QSqlError::UnknownError);
        return files;
    }
    while (query.next())
        files.append(readMediaFile(query));
    return files;
}

QList<ZubMediaFile> ZubHandler::getMediaFilesByElementGUID(const QString &boxId, const QString &elementGuid) const
{
    QSqlError error;
    const QList<ZubMediaFile> files = readMediaFiles(
            QStringLiteral("SELECT ") + MediaFileColumns
                    + QStringLiteral(" FROM ZubMediaFiles WHERE ZubElementGuid = :guid AND ") + boxIs(boxId)
                    + QLatin1Char(';'),
            boxId, ":guid", elementGuid, error);
    if (error.isValid()) {
        qCDebug(lc, "getMediaFilesByElementGUID FAILED %s", qUtf8Printable(vq::stores::errorText(error)));
        qCCritical(lc, "getMediaFilesByElementGUID: Couldn't execute SQL query.");
    }
    return files;
}

QList<ZubMediaFile> ZubHandler::getMediaFilesByElementGUID(const QString &elementGuid) const
{
    return getMediaFilesByElementGUID(getMasterBoxId(), elementGuid);
}

QList<ZubMediaFile> ZubHandler::getMediaFilesByCategory(const QString &boxId, int categoryId) const
{
    QSqlError error;
    const QList<ZubMediaFile> files = readMediaFiles(
            QStringLiteral("SELECT ") + MediaFileColumns
                    + QStringLiteral(" FROM ZubMediaFiles WHERE ZubCategoryId = :cid AND ") + boxIs(boxId)
                    + QLatin1Char(';'),
            boxId, ":cid", categoryId, error);
    if (error.isValid()) {
        qCCritical(lc, "getMediaFilesByCategory: Couldn't execute SQL query.");
        warnFailure(lc(), "QList<ZubMediaFile> ZubHandler::getMediaFilesByCategory(const QString&, int) const", error);
    }
    return files;
}

QList<ZubMediaFile> ZubHandler::getMediaFilesToDownload(const QString &boxId) const
{
    qCDebug(lc, "QList<ZubMediaFile> ZubHandler::getMediaFilesToDownload(const QString&) const");
    // Media files linked to a view result of the box through their element or their
    // category, each once: the rows the union of the two joins gives, without joining
    // every link row first.
    const QString statement = QStringLiteral("SELECT ") + MediaFileColumnsOfM
            + QStringLiteral(" FROM ZubMediaFiles m WHERE m.IsDownloaded = 0 AND ") + boxIs(boxId, QStringLiteral("m.boxid"))
            + QStringLiteral(" AND (EXISTS (SELECT 1 FROM ZubViewResultZubElement e WHERE e.ZubElements_Guid = "
                             "m.ZubElementGuid AND ")
            + boxIs(boxId, QStringLiteral("e.boxid"))
            + QStringLiteral(") OR EXISTS (SELECT 1 FROM ZubViewResultZubCategory c WHERE c.ZubCategories_Id = "
                             "m.ZubCategoryId AND ")
            + boxIs(boxId, QStringLiteral("c.boxid")) + QStringLiteral("));");
    QSqlError error;
    const QList<ZubMediaFile> files = readMediaFiles(statement, boxId, nullptr, QVariant(), error);
    if (error.isValid())
        warnFailure(lc(), "QList<ZubMediaFile> ZubHandler::getMediaFilesToDownload(const QString&) const", error);
    return files;
}

QList<ZubCategory> ZubHandler::getCategoriesBySIID(const QString &boxId, int siid, const QString &dataSourceKey) const
{
    QList<ZubCategory> categories;
    // Every joined row lies in the box, which makes the joins box-matched. CROSS JOIN
    // keeps SQLite's join order: from the few view results of the spot instance to their
    // links, not from all links of the box.
    QString statement = QStringLiteral(
            "SELECT ZubCategories.Id, ZubCategories.ExternalId, ZubCategories.Name, ZubCategories.LastModified, "
            "ZubCategories.ParentCategoryId FROM ZubViewResults CROSS JOIN ZubViewResultZubCategory ON "
            "ZubViewResultZubCategory.ZubViewResults_Id = ZubViewResults.Id AND ")
            + boxIs(boxId, QStringLiteral("ZubViewResultZubCategory.boxid"))
            + QStringLiteral(" CROSS JOIN ZubCategories ON ZubViewResultZubCategory.ZubCategories_Id = ZubCategories.Id AND ")
            + boxIs(boxId, QStringLiteral("ZubCategories.boxid"))
            + QStringLiteral(" WHERE ZubViewResults.SpotInstanceId IN (:siid, -1) AND ")
            + boxIs(boxId, QStringLiteral("ZubViewResults.boxid"));
    Binds binds = {{QStringLiteral(":siid"), siid}};
    if (!dataSourceKey.isEmpty()) {
        statement += QStringLiteral(" AND ZubViewResults.DataSourceKey = :dsk");
        binds.append({QStringLiteral(":dsk"), dataSourceKey});
    }
    statement += QLatin1Char(';');

    QSqlQuery query(getConnection());
    if (!select(query, statement, withBox(binds, boxId))) {
        qCCritical(lc, "getCategoriesBySIID: Couldn't execute SQL query.");
        return categories;
    }
    while (query.next()) {
        ZubCategory category;
        category.id = query.value(0).toInt();
        category.externalId = query.value(1).toString();
        category.name = query.value(2).toString();
        category.lastModified = readDateTime(query.value(3));
        category.parentCategoryId = query.value(4).toInt();
        categories.append(category);
    }
    query.finish();
    for (ZubCategory &category : categories)
        category.mediaFiles = getMediaFilesByCategory(boxId, category.id);
    return categories;
}

QList<ZubCategory> ZubHandler::getCategoriesBySIID(int siid, const QString &dataSourceKey) const
{
    return getCategoriesBySIID(getMasterBoxId(), siid, dataSourceKey);
}

QVariantMap ZubHandler::getCategoryByExternalIDVariantMap(const QString &boxid, const QString &externalId,
                                                          const QString &dataSourceKey)
{
    QVariantMap map;
    const QSqlDatabase db = getConnection();
    int id = 0;
    {
        QSqlQuery query(db);
        const QString statement =
                QStringLiteral("SELECT ZubCategories.Id, ZubCategories.ExternalId, ZubCategories.Name, "
                               "ZubCategories.LastModified, ZubCategories.ParentCategoryId FROM ZubCategories "
                               "CROSS JOIN ZubViewResultZubCategory ON ZubViewResultZubCategory.ZubCategories_Id = "
                               "ZubCategories.Id AND ")
                + boxIs(boxid, QStringLiteral("ZubViewResultZubCategory.boxid"))
                + QStringLiteral(" CROSS JOIN ZubViewResults ON ZubViewResultZubCategory.ZubViewResults_Id = "
                                 "ZubViewResults.Id AND ")
                + boxIs(boxid, QStringLiteral("ZubCategories.boxid"))
                + QStringLiteral(" WHERE ZubCategories.ExternalId = :externalId AND ZubViewResults.DataSourceKey = :dsk "
                                 "AND ")
                + boxIs(boxid, QStringLiteral("ZubViewResults.boxid")) + QLatin1Char(';');
        if (!select(query, statement,
                    withBox({{QStringLiteral(":externalId"), externalId}, {QStringLiteral(":dsk"), dataSourceKey}},
                            boxid))) {
            qCDebug(lc, "Query not successfull");
            qCDebug(lc, "%s", qUtf8Printable(vq::stores::errorText(query.lastError())));
            return map;
        }
        if (!query.next())
            return map;
        id = query.value(0).toInt();
        map.insert(QStringLiteral("id"), id);
        map.insert(QStringLiteral("parentCategoryId"), query.value(4).toInt());
        map.insert(QStringLiteral("externalId"), externalId);
        map.insert(QStringLiteral("name"), query.value(2).toString());
        map.insert(QStringLiteral("lastModified"), query.value(3).toString());
    }
    map.insert(QStringLiteral("mediaFiles"), getMediaFilesByCategoryVariantList(boxid, id));

    QVariantList elementExternalIds;
    QSqlQuery elements(db);
    const QString statement =
            QStringLiteral("SELECT ZubElements.ExternalId FROM ZubCategories CROSS JOIN ZubElementZubCategory ON "
                           "ZubElementZubCategory.ZubCategories_Id = ZubCategories.Id AND ")
            + boxIs(boxid, QStringLiteral("ZubElementZubCategory.boxid"))
            + QStringLiteral(" CROSS JOIN ZubElements ON ZubElementZubCategory.ZubElements_Guid = ZubElements.Guid AND ")
            + boxIs(boxid, QStringLiteral("ZubElements.boxid"))
            + QStringLiteral(" WHERE ZubCategories.ExternalId = :externalId AND ")
            + boxIs(boxid, QStringLiteral("ZubCategories.boxid")) + QLatin1Char(';');
    if (select(elements, statement, withBox({{QStringLiteral(":externalId"), externalId}}, boxid))) {
        while (elements.next())
            elementExternalIds.append(elements.value(0));
    } else {
        qCDebug(lc, "Query not successfull");
        qCDebug(lc, "%s", qUtf8Printable(vq::stores::errorText(elements.lastError())));
    }
    map.insert(QStringLiteral("elementExternalIds"), elementExternalIds);
    return map;
}

// ---- View results and elements --------------------------------------------------------

namespace {

void logViewResultFailure(const char *signature, const QSqlError &error)
{
    qCDebug(lc, "Query not successfull");
    qCDebug(lc, "%s", qUtf8Printable(vq::stores::errorText(error)));
    warnFailure(lc(), signature, error);
}

QString viewResultColumns(bool withSpotAndBox)
{
    return withSpotAndBox ? QStringLiteral("Id, DataSourceKey, SpotInstanceId, PluginContainerGuid, "
                                           "PluginInstanceDisplayName, PluginContainerShortName, LastModified, BoxId")
                          : QStringLiteral("Id, DataSourceKey, PluginContainerGuid, PluginInstanceDisplayName, "
                                           "PluginContainerShortName, LastModified");
}

ZubViewResult readViewResult(const QSqlQuery &query, bool withSpotAndBox)
{
    ZubViewResult result;
    result.id = query.value(QStringLiteral("Id")).toInt();
    result.dataSourceKey = query.value(QStringLiteral("DataSourceKey")).toString();
    result.pluginContainerGuid = query.value(QStringLiteral("PluginContainerGuid")).toString();
    result.pluginInstanceDisplayName = query.value(QStringLiteral("PluginInstanceDisplayName")).toString();
    result.pluginContainerShortName = query.value(QStringLiteral("PluginContainerShortName")).toString();
    result.lastModifiedUtc = readDateTime(query.value(QStringLiteral("LastModified")));
    if (withSpotAndBox) {
        result.spotInstanceId = query.value(QStringLiteral("SpotInstanceId")).toInt();
        const QVariant box = query.value(QStringLiteral("BoxId"));
        result.boxId = box.isNull() ? QString() : box.toString();
    }
    return result;
}

} // namespace

QList<ZubViewResult> ZubHandler::readViewResults(const QString &boxId, const QString &condition,
                                                 const char *placeholder, const QVariant &key, bool withSpotAndBox,
                                                 const char *signature,
                                                 const std::function<void(ZubViewResult &)> &complete) const
{
    QList<ZubViewResult> results;
    QSqlQuery query(getConnection());
    const QString statement = QStringLiteral("SELECT ") + viewResultColumns(withSpotAndBox)
            + QStringLiteral(" FROM ZubViewResults WHERE ") + condition + QStringLiteral(" AND ") + boxIs(boxId)
            + QLatin1Char(';');
    if (!select(query, statement, withBox({{QLatin1String(placeholder), key}}, boxId))) {
        logViewResultFailure(signature, query.lastError());
        return results;
    }
    while (query.next()) {
        qCDebug(lc, "new ZubViewResult");
        results.append(readViewResult(query, withSpotAndBox));
    }
    query.finish();
    for (ZubViewResult &result : results)
        complete(result);
    return results;
}

QList<ZubViewResult> ZubHandler::getViewResultsBySIID(const QString &boxId, int siid) const
{
    return readViewResults(boxId, QStringLiteral("SpotInstanceId IN (:siid, -1)"), ":siid", siid,
                           false, "QList<ZubViewResult> ZubHandler::getViewResultsBySIID(const QString&, int) const",
                           [&](ZubViewResult &result) {
                               result.boxId = boxId;
                               result.categories = getCategoriesBySIID(boxId, siid, result.dataSourceKey);
                           });
}

QList<ZubViewResult> ZubHandler::getViewResultsBySIID(int siid) const
{
    return getViewResultsBySIID(getMasterBoxId(), siid);
}

ZubViewResult *ZubHandler::getViewResultBySIID(const QString &boxId, int siid, const QString &dataSourceKey) const
{
    QSqlQuery query(getConnection());
    const QString statement = QStringLiteral("SELECT ") + viewResultColumns(false)
            + QStringLiteral(" FROM ZubViewResults WHERE SpotInstanceId IN (:siid, -1) AND "
                             "DataSourceKey = :dsk AND ")
            + boxIs(boxId) + QLatin1Char(';');
    if (!select(query, statement,
                withBox({{QStringLiteral(":siid"), siid}, {QStringLiteral(":dsk"), dataSourceKey}}, boxId))) {
        qCDebug(lc, "Query not successfull");
        warnFailure(lc(), "ZubViewResult* ZubHandler::getViewResultBySIID(const QString&, int, const QString&) const",
                    query.lastError());
        return nullptr;
    }
    if (!query.next())
        return nullptr;
    auto *result = new ZubViewResult(readViewResult(query, false));
    query.finish();
    result->boxId = boxId;
    result->lastModifiedUtc = result->lastModifiedUtc.toUTC();
    result->categories = getCategoriesBySIID(boxId, siid, dataSourceKey);
    return result;
}

ZubViewResult *ZubHandler::getViewResultBySIID(int siid, const QString &dataSourceKey) const
{
    return getViewResultBySIID(getMasterBoxId(), siid, dataSourceKey);
}

QList<ZubViewResult> ZubHandler::getViewResultByPluginName(const QString &boxId, const QString &pluginShortName) const
{
    return readViewResults(boxId, QStringLiteral("PluginContainerShortName = :plugin"), ":plugin", pluginShortName,
                           true,
                           "QList<ZubViewResult> ZubHandler::getViewResultByPluginName(const QString&, const "
                           "QString&) const",
                           [&](ZubViewResult &result) {
                               result.boxId = boxId;
                               result.categories =
                                       getCategoriesBySIID(boxId, result.spotInstanceId, result.dataSourceKey);
                           });
}

QList<ZubViewResult> ZubHandler::getViewResultByPluginName(const QString &pluginShortName) const
{
    return getViewResultByPluginName(getMasterBoxId(), pluginShortName);
}

QList<ZubViewResult> ZubHandler::getViewResultByPluginInstanceDisplayName(
        const QString &boxId, const QString &pluginIntanceDisplayName) const
{
    return readViewResults(boxId, QStringLiteral("PluginInstanceDisplayName = :plugin"), ":plugin",
                           pluginIntanceDisplayName, true,
                           "QList<ZubViewResult> ZubHandler::getViewResultByPluginInstanceDisplayName(const QString&, "
                           "const QString&) const",
                           [&](ZubViewResult &result) {
                               // Categories come from the master box, whatever box was asked for.
                               result.categories = getCategoriesBySIID(result.spotInstanceId, result.dataSourceKey);
                           });
}

QList<ZubViewResult> ZubHandler::getViewResultByPluginInstanceDisplayName(const QString &pluginIntanceDisplayName) const
{
    return getViewResultByPluginInstanceDisplayName(getMasterBoxId(), pluginIntanceDisplayName);
}

QList<ZubViewResult> ZubHandler::getViewResultsByDataSourceKey(const QString &boxId,
                                                               const QString &dataSourceKey) const
{
    return readViewResults(boxId, QStringLiteral("DataSourceKey = :datasource"), ":datasource", dataSourceKey, true,
                           "QList<ZubViewResult> ZubHandler::getViewResultsByDataSourceKey(const QString&, const "
                           "QString&) const",
                           [&](ZubViewResult &result) {
                               // Categories come from the master box, whatever box was asked for.
                               result.categories = getCategoriesBySIID(result.spotInstanceId, result.dataSourceKey);
                           });
}

QList<ZubViewResult> ZubHandler::getViewResultsByDataSourceKey(const QString &dataSourceKey) const
{
    return getViewResultsByDataSourceKey(getMasterBoxId(), dataSourceKey);
}

QList<ZubElement> ZubHandler::getElementsForViewResult(const QString &boxId, int viewResultId,
                                                       const QStringList &externalIDs,
                                                       const QStringList &externalGUIDs, const QString &orderBy,
                                                       int categoryId) const
{
    QList<ZubElement> elements;
    QString statement = QStringLiteral(
            "SELECT DISTINCT ZubElements.Guid, ZubElements.ExternalId, ZubElements.Name, ZubElements.LastModified "
            "FROM ZubElements JOIN ZubViewResultZubElement ON ZubViewResultZubElement.ZubElements_Guid = "
            "ZubElements.Guid AND ")
            + boxIs(boxId, QStringLiteral("ZubViewResultZubElement.boxid"))
            + QStringLiteral(" JOIN ZubViewResults ON ZubViewResultZubElement.ZubViewResults_Id = ZubViewResults.Id");
    if (categoryId > 0) {
        // The view result's link to the category decides; the category row's own box is not tested.
        statement += QStringLiteral(" JOIN ZubViewResultZubCategory ON ZubViewResultZubCategory.ZubViewResults_Id = "
                                    "ZubViewResults.Id AND ZubViewResultZubCategory.boxid IS ZubViewResults.boxid "
                                    "JOIN ZubCategories ON ZubViewResultZubCategory.ZubCategories_Id = ZubCategories.Id "
                                    "AND ")
                + boxIs(boxId, QStringLiteral("ZubViewResultZubCategory.boxid"));
    }
    statement += QStringLiteral(" WHERE ZubViewResultZubElement.ZubViewResults_Id = :id AND ")
            + boxIs(boxId, QStringLiteral("ZubElements.boxid"));
    Binds binds = {{QStringLiteral(":id"), viewResultId}};
    const auto inList = [&binds](const QString &prefix, const QStringList &values) {
        QStringList names;
        for (int i = 0; i < values.size(); ++i) {
            const QString name = prefix + QString::number(i);
            names.append(name);
            binds.append({name, values.at(i)});
        }
        return names.join(QLatin1Char(','));
    };
    if (!externalGUIDs.isEmpty())
        statement += QStringLiteral(" AND ZubElements.Guid IN (") + inList(QStringLiteral(":guid"), externalGUIDs)
                + QLatin1Char(')');
    if (!externalIDs.isEmpty())
        statement += QStringLiteral(" AND ZubElements.ExternalId IN (") + inList(QStringLiteral(":eid"), externalIDs)
                + QLatin1Char(')');
    if (categoryId > 0) {
        statement += QStringLiteral(" AND ZubCategories.Id = :cid");
        binds.append({QStringLiteral(":cid"), categoryId});
    }
    if (!orderBy.isEmpty()) {
        static const QStringList orderColumns = {QStringLiteral("Guid"), QStringLiteral("ExternalId"),
                                                 QStringLiteral("Name"), QStringLiteral("LastModified")};
        QString column = orderBy;
        if (column.startsWith(QLatin1String("ZubElements."), Qt::CaseInsensitive))
            column = column.mid(int(qstrlen("ZubElements.")));
        const auto known = std::find_if(orderColumns.cbegin(), orderColumns.cend(), [&column](const QString &name) {
            return name.compare(column, Qt::CaseInsensitive) == 0;
        });
        if (known != orderColumns.cend())
            statement += QStringLiteral(" ORDER BY ZubElements.") + *known + QStringLiteral(" ASC");
    }
    statement += QLatin1Char(';');
    qCDebug(lc, "%s", qUtf8Printable(statement));

    QSqlQuery query(getConnection());
    if (!select(query, statement, withBox(binds, boxId))) {
        qCDebug(lc, "getElementsForViewResult FAILED %s", qUtf8Printable(vq::stores::errorText(query.lastError())));
        return elements;
    }
    while (query.next()) {
        ZubElement element;
        element.guid = query.value(QStringLiteral("Guid")).toString();
        element.externalId = query.value(QStringLiteral("ExternalId")).toString();
        element.name = query.value(QStringLiteral("Name")).toString();
        element.lastModified = readDateTime(query.value(QStringLiteral("LastModified")));
        elements.append(element);
    }
    query.finish();
    for (ZubElement &element : elements)
        element.mediaFiles = getMediaFilesByElementGUID(boxId, element.guid);
    return elements;
}

QList<ZubElement> ZubHandler::getElementsForViewResult(int viewResultId, const QStringList &externalIDs,
                                                       const QStringList &externalGUIDs, const QString &orderBy,
                                                       int categoryId) const
{
    return getElementsForViewResult(getMasterBoxId(), viewResultId, externalIDs, externalGUIDs, orderBy, categoryId);
}

QList<ZubElementValue> ZubHandler::getElementsValuesForElement(const QString &boxId, const QString &elementGuid) const
{
    QList<ZubElementValue> values;
    QSqlQuery query(getConnection());
    if (!select(query,
                QStringLiteral("SELECT Id, Name, Value FROM ZubElementValues WHERE ZubElementGuid = :guid AND ")
                        + boxIs(boxId) + QLatin1Char(';'),
                withBox({{QStringLiteral(":guid"), elementGuid}}, boxId))) {
        qCDebug(lc, "getElementsValuesForElement FAILED %s", qUtf8Printable(vq::stores::errorText(query.lastError())));
        return values;
    }
    while (query.next()) {
        ZubElementValue value;
        value.id = query.value(0).toInt();
        value.name = query.value(1).toString();
        value.value = query.value(2).toString();
        values.append(value);
    }
    return values;
}

QList<ZubElementValue> ZubHandler::getElementsValuesForElement(const QString &elementGuid) const
{
    return getElementsValuesForElement(getMasterBoxId(), elementGuid);
}

QVariantMap ZubHandler::getElementByExternalIDVariantMap(const QString &boxid, const QString &externalId,
                                                         const QString &dataSourceKey)
{
    QVariantMap map;
    const QSqlDatabase db = getConnection();
    QString guid;
    {
        QSqlQuery query(db);
        const QString statement =
                QStringLiteral("SELECT ZubElements.Guid, ZubElements.ExternalId, ZubElements.Name, "
                               "ZubElements.LastModified FROM ZubElements CROSS JOIN ZubViewResultZubElement ON "
                               "ZubViewResultZubElement.ZubElements_Guid = ZubElements.Guid AND ")
                + boxIs(boxid, QStringLiteral("ZubViewResultZubElement.boxid"))
                + QStringLiteral(" CROSS JOIN ZubViewResults ON ZubViewResultZubElement.ZubViewResults_Id = "
                                 "ZubViewResults.Id AND ")
                + boxIs(boxid, QStringLiteral("ZubElements.boxid"))
                + QStringLiteral(" WHERE ZubElements.ExternalId = :externalId AND ZubViewResults.DataSourceKey = :dsk "
                                 "AND ")
                + boxIs(boxid, QStringLiteral("ZubViewResults.boxid")) + QLatin1Char(';');
        if (!select(query, statement,
                    withBox({{QStringLiteral(":externalId"), externalId}, {QStringLiteral(":dsk"), dataSourceKey}},
                            boxid))) {
            qCDebug(lc, "Query not successfull");
            qCDebug(lc, "%s", qUtf8Printable(vq::stores::errorText(query.lastError())));
            return map;
        }
        if (!query.next())
            return map;
        guid = query.value(0).toString();
        map.insert(QStringLiteral("guid"), guid);
        map.insert(QStringLiteral("externalId"), externalId);
        map.insert(QStringLiteral("name"), query.value(2).toString());
        map.insert(QStringLiteral("lastModified"), query.value(3).toString());
    }
    // The values are read in the master box's scope.
    map.insert(QStringLiteral("elementValues"), getElementsValuesForElementVariantMap(guid));
    map.insert(QStringLiteral("mediaFiles"), getMediaFilesByElementGUIDVariantList(boxid, guid));

    QSqlQuery categories(db);
    const QString statement =
            QStringLiteral("SELECT ZubCategories.ExternalId FROM ZubElements CROSS JOIN ZubElementZubCategory ON "
                           "ZubElementZubCategory.ZubElements_Guid = ZubElements.Guid AND ")
            + boxIs(boxid, QStringLiteral("ZubElementZubCategory.boxid"))
            + QStringLiteral(" CROSS JOIN ZubCategories ON ZubElementZubCategory.ZubCategories_Id = ZubCategories.Id AND ")
            + boxIs(boxid, QStringLiteral("ZubCategories.boxid"))
            + QStringLiteral(" WHERE ZubElements.ExternalId = :externalId AND ")
            + boxIs(boxid, QStringLiteral("ZubElements.boxid")) + QLatin1Char(';');
    if (select(categories, statement, withBox({{QStringLiteral(":externalId"), externalId}}, boxid))) {
        while (categories.next())
            map.insert(QStringLiteral("categoryExternalId"), categories.value(0).toString());
    } else {
        qCDebug(lc, "Query not successfull");
        qCDebug(lc, "%s", qUtf8Printable(vq::stores::errorText(categories.lastError())));
    }
    return map;
}

// ---- Clean-up -------------------------------------------------------------------------

QList<ZubMediaFile> ZubHandler::cleanupViewResults(const QString &boxId)
{
    const QString box = boxIs(boxId);
    const auto statement = [&box](const char *prefix) {
        return QLatin1String(prefix) + box + QStringLiteral(") AND ") + box + QLatin1Char(';');
    };
    // Media files of a category only (no element) are not the element rule's to remove.
    const char *const mediaWithoutElement =
            "FROM ZubMediaFiles WHERE ZubElementGuid IS NOT NULL AND ZubElementGuid NOT IN "
            "(SELECT Guid FROM ZubElements WHERE ";
    const QString before[] = {
        statement("DELETE FROM ZubViewResultZubCategory WHERE ZubViewResults_id NOT IN (SELECT id FROM ZubViewResults "
                  "WHERE "),
        statement("DELETE FROM ZubViewResultZubElement WHERE ZubViewResults_id NOT IN (SELECT id FROM ZubViewResults "
                  "WHERE "),
        statement("DELETE FROM ZubCategories WHERE id NOT IN (SELECT ZubCategories_Id FROM ZubViewResultZubCategory "
                  "WHERE "),
        statement("DELETE FROM ZubElements WHERE Guid NOT IN (SELECT ZubElements_Guid FROM ZubViewResultZubElement "
                  "WHERE "),
        statement("DELETE FROM ZubElementValues WHERE ZubElementGuid NOT IN (SELECT Guid FROM ZubElements WHERE "),
    };
    const QString readMedia = QStringLiteral("SELECT ") + MediaFileColumns + QLatin1Char(' ')
            + statement(mediaWithoutElement);
    const QString after[] = {
        QStringLiteral("DELETE ") + statement(mediaWithoutElement),
        statement("DELETE FROM ZubElementZubCategory WHERE ZubCategories_Id NOT IN (SELECT id FROM ZubCategories "
                  "WHERE "),
        statement("DELETE FROM ZubElementZubCategory WHERE ZubElements_Guid NOT IN (SELECT Guid FROM ZubElements "
                  "WHERE "),
    };
    const Binds binds = withBox({}, boxId);

    QList<ZubMediaFile> removed;
    const bool ok = runUnit(getConnection(), lc(), "QList<ZubMediaFile> ZubHandler::cleanupViewResults(const QString&)",
                            [&](QSqlQuery &query) {
                                for (const QString &text : before) {
                                    if (!prepareAndExec(query, text, binds))
                                        return false;
                                }
                                if (!select(query, readMedia, binds))
                                    return false;
                                while (query.next())
                                    removed.append(readMediaFile(query));
                                query.finish();
                                for (const QString &text : after) {
                                    if (!prepareAndExec(query, text, binds))
                                        return false;
                                }
                                return true;
                            });
    if (!ok)
        removed.clear();
    return removed;
}

QList<ZubMediaFile> ZubHandler::cleanupViewResults()
{
    return cleanupViewResults(getMasterBoxId());
}

// ---- Variant forms --------------------------------------------------------------------

QVariantMap ZubHandler::getZubMediaFileVariantMap(const ZubMediaFile &mediaFile) const
{
    return vq::zub::variantMap(mediaFile);
}

QVariantList ZubHandler::getZubMediaFileVariantMapList(const QList<ZubMediaFile> &mediaFiles) const
{
    return vq::zub::variantList(mediaFiles);
}

QVariantMap ZubHandler::getZubElementValueVariantMap(const ZubElementValue &elementValue) const
{
    return vq::zub::variantMap(elementValue);
}

QVariantMap ZubHandler::getZubElementValueVariantMapMap(const QList<ZubElementValue> &elementValues) const
{
    return vq::zub::variantMapByName(elementValues);
}

QVariantMap ZubHandler::getZubElementVariantMap(const ZubElement &element) const
{
    return vq::zub::variantMap(element);
}

QVariantList ZubHandler::getZubElementVariantMapList(const QList<ZubElement> &elements) const
{
    return vq::zub::variantList(elements);
}

QVariantMap ZubHandler::getZubCategoryVariantMap(const ZubCategory &category) const
{
    return vq::zub::variantMap(category);
}

QVariantList ZubHandler::getZubCategoryVariantMapList(const QList<ZubCategory> &categories) const
{
    return vq::zub::variantList(categories);
}

QVariantMap ZubHandler::getZubViewResultVariantMap(const ZubViewResult &viewResult) const
{
    return vq::zub::variantMap(viewResult);
}

QVariantList ZubHandler::getZubViewResultVariantMapList(const QList<ZubViewResult> &viewResults) const
{
    return vq::zub::variantList(viewResults);
}

QVariantList ZubHandler::getViewResultsBySIIDVariantList(int siid)
{
    return getZubViewResultVariantMapList(getViewResultsBySIID(siid));
}

QVariantList ZubHandler::getViewResultsBySIIDVariantList(const QString &boxId, int siid)
{
    return getZubViewResultVariantMapList(getViewResultsBySIID(boxId, siid));
}

QVariantMap ZubHandler::getViewResultBySIIDVariantMap(int siid, const QString &dataSourceKey)
{
    return getViewResultBySIIDVariantMap(getMasterBoxId(), siid, dataSourceKey);
}

QVariantMap ZubHandler::getViewResultBySIIDVariantMap(const QString &boxid, int siid, const QString &dataSourceKey)
{
    const std::unique_ptr<ZubViewResult> result(getViewResultBySIID(boxid, siid, dataSourceKey));
    return result ? getZubViewResultVariantMap(*result) : QVariantMap();
}

QVariantList ZubHandler::getViewResultByPluginNameVariantList(const QString &pluginShortName)
{
    return getZubViewResultVariantMapList(getViewResultByPluginName(pluginShortName));
}

QVariantList ZubHandler::getViewResultByPluginInstanceDisplayNameVariantList(const QString &pluginIntanceDisplayName)
{
    return getZubViewResultVariantMapList(getViewResultByPluginInstanceDisplayName(pluginIntanceDisplayName));
}

QVariantList ZubHandler::getViewResultsByDataSourceKeyVariantList(const QString &dataSourceKey)
{
    return getZubViewResultVariantMapList(getViewResultsByDataSourceKey(dataSourceKey));
}

QVariantList ZubHandler::getCategoriesBySIIDVariantList(const QString &boxid, int siid)
{
    return getZubCategoryVariantMapList(getCategoriesBySIID(boxid, siid, QString()));
}

QVariantList ZubHandler::getCategoriesBySIIDVariantList(const QString &boxid, int siid, const QString &dataSourceKey)
{
    return getZubCategoryVariantMapList(getCategoriesBySIID(boxid, siid, dataSourceKey));
}

QVariantList ZubHandler::getElementsForViewResultVariantList(int viewResultId, const QStringList &externalIDs,
                                                             const QStringList &externalGUIDs, const QString &orderBy,
                                                             int categoryId)
{
    return getZubElementVariantMapList(
            getElementsForViewResult(viewResultId, externalIDs, externalGUIDs, orderBy, categoryId));
}

QVariantMap ZubHandler::getElementsValuesForElementVariantMap(const QString &elementGuid)
{
    return getZubElementValueVariantMapMap(getElementsValuesForElement(elementGuid));
}

QVariantList ZubHandler::getMediaFilesByCategoryVariantList(const QString &boxid, int categoryId)
{
    return getZubMediaFileVariantMapList(getMediaFilesByCategory(boxid, categoryId));
}

QVariantList ZubHandler::getMediaFilesByElementGUIDVariantList(const QString &boxid, const QString &elementGuid)
{
    return getZubMediaFileVariantMapList(getMediaFilesByElementGUID(boxid, elementGuid));
}
