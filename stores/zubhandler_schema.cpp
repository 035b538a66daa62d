// ZubHandler: the schema, its creation and its upgrades, and the lookup indexes
// created after each open.

#include "stores/zubhandler.h"
#include "stores/zubhandler_p.h"

#include <QSqlError>
#include <QSqlQuery>

using namespace ZubHandlerPrivate;

namespace {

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

// The eight tables that carry a boxid after migrateToBoxIds; updateDB_fixInvalidEntries walks them
// in this order.
const char *const DataTables[] = {
    "ZubCategories",         "ZubElements",              "ZubElementValues",        "ZubMediaFiles",
    "ZubViewResults",        "ZubElementZubCategory",    "ZubViewResultZubCategory", "ZubViewResultZubElement",
};

// Runs a statement directly and, on failure, logs it with the driver's error text at critical
// level before returning false.
bool execLogged(QSqlQuery &query, const QString &statement)
{
    if (query.exec(statement))
        return true;
    qCCritical(lc, "Query %s failed: %s", qUtf8Printable(statement), qUtf8Printable(query.lastError().text()));
    return false;
}

} // namespace

// Creates the box-led lookup indexes of BoxIndexes, one statement at a time; IF NOT EXISTS lets it
// run on every open without redoing work. At the first failure it logs a warning and returns, so
// the indexes after that one are not tried; nothing is reported to the caller and the store goes
// on without them.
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

// Creates the version-1 tables and then their six indexes, in array order, so referenced tables
// exist before the tables that name them. It returns false at the first failing statement, leaving
// what was already created; since every statement uses if not exists, a second run picks up where
// the first stopped. No schema version is written here.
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

// Moves a version-1 file to per-box rows in a fixed order: the four data tables first, then the
// view results are given the master box and rebuilt with a (boxid, Id) key, then the three link
// tables, whose foreign keys name ZubViewResults; last the Versions table is dropped and the six
// indexes are made again. Each step returns false at its first failure without trying later ones.
bool ZubHandler::migrateToBoxIds()
{
    QSqlDatabase db = getConnection();
    // One table to pass to alterTableAddBoxId: columns and types are parallel lists of equal
    // length, key is the text of the primary-key column list, and foreignKeys is null when the
    // table has none.
    struct Table
    {
        const char *name;
        QStringList columns;
        QStringList types;
        const char *key;
        const char *foreignKeys;
    };
    // ZubCategories and ZubElements come before ZubElementValues and ZubMediaFiles, which refer to
    // them.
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
    // Wraps the call for one table; a null foreignKeys becomes a null QString.
    const auto addBoxId = [&db](const Table &table) {
        return VqSqlDatabase::alterTableAddBoxId(db, QString::fromLatin1(table.name), table.columns, table.types,
                                                 QString::fromLatin1(table.key),
                                                 table.foreignKeys ? QString::fromLatin1(table.foreignKeys)
                                                                   : QString());
    };

    // The data tables are altered in array order; the first failure returns false and the later
    // tables keep their old form.
    for (const Table &table : dataTables) {
        if (!addBoxId(table))
            return false;
    }

    QSqlQuery query(db);
    // ZubViewResults already has a boxid column from the first schema, so it is not passed through
    // alterTableAddBoxId; every existing row is put in the master box instead. SQLite matches
    // BoxId to boxid without regard to case.
    const QString toMaster = QStringLiteral("UPDATE ZubViewResults SET BoxId = :boxid");
    if (!prepareAndExec(query, toMaster, {{BoxIdName, getMasterBoxId()}})) {
        qCCritical(lc, "Query %s failed: %s", qUtf8Printable(toMaster), qUtf8Printable(query.lastError().text()));
        return false;
    }

    // SQLite cannot change the primary key of an existing table, so the table is copied into one
    // keyed on (boxid, Id), the old one dropped and the copy renamed. The new key lets the same Id
    // exist once per box, where before Id alone was the key.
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
    // Statements run in array order through execLogged, which logs the failing statement.
    for (const QString &statement : rebuildViewResults) {
        if (!execLogged(query, statement))
            return false;
    }

    // The link tables are altered only after ZubViewResults has its new key.
    for (const Table &table : linkTables) {
        if (!addBoxId(table))
            return false;
    }

    // Versions is dropped once every table has its box id.
    if (!execLogged(query, QStringLiteral("DROP TABLE Versions;")))
        return false;
    // Dropping a table during a rebuild dropped its indexes.
    for (const char *statement : Indexes) {
        if (!execLogged(query, QString::fromLatin1(statement)))
            return false;
    }
    return true;
}

// Deletes, in each table of DataTables, the rows whose boxid is NULL, on the connection it is
// given rather than getConnection. It returns false at the first table whose DELETE fails, and the
// tables before it stay cleaned. Rows with any box id, the master box's included, are kept.
bool ZubHandler::updateDB_fixInvalidEntries(QSqlDatabase &db)
{
    QSqlQuery query(db);
    for (const char *table : DataTables) {
        // Table names cannot be bound as values, so each fixed name from DataTables is formatted
        // into the text.
        const QString statement = QStringLiteral("DELETE FROM %1 WHERE boxid IS NULL;").arg(QLatin1String(table));
        if (!query.exec(statement)) {
            qCCritical(lc, "DB clean up operation to update db version failed. query: %s message: %s",
                       qUtf8Printable(statement), qUtf8Printable(query.lastError().text()));
            return false;
        }
    }
    return true;
}
