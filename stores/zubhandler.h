#pragma once

#include "config/vqsqldatabase.h"
#include "stores/zubtypes.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSqlError>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>

#include <functional>

// The ZUB content store (zub.db): categories, elements, element values, media files
// and view results with their links, every row marked with the box it belongs to.
//
// Box scope: a null box id selects (and writes) rows whose boxid is NULL, any other
// box id, the empty master box id included, selects that box's rows. Operations
// without a box id work on the master box.
//
// Writers of several statements and the clean-up run as one unit: a savepoint, so
// they nest inside a caller's transaction; a failure leaves nothing half-done.
class ZubHandler : public QObject, public VqSqlDatabase
{
    Q_OBJECT

public:
    explicit ZubHandler(QObject *parent = nullptr);
    ~ZubHandler() override;

    // The process-wide store, created on first use; connects the calling thread.
    // Null once the store has been destroyed at exit.
    static ZubHandler *Instance();

    QString getDbTypeName() const override;
    QString getDbFileName() const override;
    bool createInitialTables() override;
    int getCurrentDbVersion() const override;
    // Creates the store's lookup indexes that lead with the box id (no schema version).
    void doPostUpdateWork() override;
    // Update step 4: removes the rows that have no box id.
    bool updateDB_fixInvalidEntries(QSqlDatabase &db);

    // ---- Writers ------------------------------------------------------------------------
    bool addCategory(const QString &boxId, int id, const QString &externalId, const QString &name,
                     const QString &lastModified, int parentCategoryId);
    bool addElement(const QString &boxId, const QString &guid, const QString &externalId, const QString &name,
                    const QString &lastModified);
    bool addElementValue(const QString &boxId, uint id, const QString &name, const QString &value,
                         const QString &elementGuid);
    bool addMediaFile(const QString &boxId, int id, const QString &name, const QString &extension, qint64 crc,
                      qint64 sizeBytes, const QString &downloadUrl, const QString &directory,
                      const QString &lastModified);
    bool addMediaFile(const QString &boxId, int id, const QString &name, const QString &extension, qint64 crc,
                      qint64 sizeBytes, const QString &downloadUrl, const QString &directory,
                      const QString &lastModified, int categoryId);
    bool addMediaFile(const QString &boxId, int id, const QString &name, const QString &extension, qint64 crc,
                      qint64 sizeBytes, const QString &downloadUrl, const QString &directory,
                      const QString &lastModified, const QString &elementGuid);
    bool addViewResult(const QString &boxId, int id, const QString &dataSourceKey, int spotInstanceId,
                       const QString &pluginInstanceDisplayName, const QString &pluginContainerGuid,
                       const QString &pluginContainerShortName, const QString &lastModified);
    bool deleteViewResult(const QString &boxId, int id);
    bool connectCategoryWithElement(const QString &boxId, int categoryId, const QString &elementGuid);
    bool connectCategoryWithViewResult(const QString &boxId, int categoryId, int viewResultId);
    bool connectElementWithViewResult(const QString &boxId, const QString &elementGuid, int viewResultId);
    bool connectCategoriesWithViewResult(const QString &boxId, const QList<int> &categoryIds, int viewResultId);
    bool connectCategoriesWithElement(const QString &boxId, const QList<int> &categoryIds,
                                      const QString &elementGuid);
    bool connectElementsWithViewResult(const QString &boxId, const QStringList &elementGuids, int viewResultId);
    bool markMediaFileDownloaded(const QString &boxId, int id);
    // Sets the named columns (names compared without regard to case); a name that is no
    // column of the table refuses the whole map.
    bool updateCategory(const QString &boxId, int id, const QMap<QString, QString> &values);
    bool updateMediaFile(const QString &boxId, int id, const QMap<QString, QString> &values);

    // ---- Lookups ------------------------------------------------------------------------
    // The highest element-value id of the box (0 when it has none).
    uint getNextEventValueId(const QString &boxId) const;
    // "yyyy-MM-dd hh:mm:ss.zzz" of the newest change, "1900-01-01" when there is none.
    QString getLastModifiedCategory(const QString &boxId) const;
    QString getLastModifiedElement(const QString &boxId) const;
    QString getLastModifiedViewResult(const QString &boxId) const;

    // ---- Id lists -----------------------------------------------------------------------
    QList<int> getMissingCategoryIDs(const QString &boxId) const;
    QVector<int> getExistingViewResultIDs(const QString &boxId) const;
    QList<QString> getMissingElementGUIDs(const QString &boxId) const;

    // ---- Media files and categories -----------------------------------------------------
    QList<ZubMediaFile> getMediaFilesByElementGUID(const QString &boxId, const QString &elementGuid) const;
    QList<ZubMediaFile> getMediaFilesByElementGUID(const QString &elementGuid) const;
    QList<ZubMediaFile> getMediaFilesByCategory(const QString &boxId, int categoryId) const;
    QList<ZubMediaFile> getMediaFilesToDownload(const QString &boxId) const;
    QList<ZubCategory> getCategoriesBySIID(const QString &boxId, int siid, const QString &dataSourceKey) const;
    QList<ZubCategory> getCategoriesBySIID(int siid, const QString &dataSourceKey) const;

    // ---- View results and elements ------------------------------------------------------
    QList<ZubViewResult> getViewResultsBySIID(const QString &boxId, int siid) const;
    QList<ZubViewResult> getViewResultsBySIID(int siid) const;
    // A new record owned by the caller, or null.
    ZubViewResult *getViewResultBySIID(const QString &boxId, int siid, const QString &dataSourceKey) const;
    ZubViewResult *getViewResultBySIID(int siid, const QString &dataSourceKey) const;
    QList<ZubViewResult> getViewResultByPluginName(const QString &boxId, const QString &pluginShortName) const;
    QList<ZubViewResult> getViewResultByPluginName(const QString &pluginShortName) const;
    QList<ZubViewResult> getViewResultByPluginInstanceDisplayName(const QString &boxId,
                                                                  const QString &pluginIntanceDisplayName) const;
    QList<ZubViewResult> getViewResultByPluginInstanceDisplayName(const QString &pluginIntanceDisplayName) const;
    QList<ZubViewResult> getViewResultsByDataSourceKey(const QString &boxId, const QString &dataSourceKey) const;
    QList<ZubViewResult> getViewResultsByDataSourceKey(const QString &dataSourceKey) const;
    // orderBy may name one of the selected columns (Guid, ExternalId, Name, LastModified,
    // bare or with "ZubElements."); anything else leaves the order to the database.
    QList<ZubElement> getElementsForViewResult(const QString &boxId, int viewResultId, const QStringList &externalIDs,
                                               const QStringList &externalGUIDs, const QString &orderBy,
                                               int categoryId) const;
    QList<ZubElement> getElementsForViewResult(int viewResultId, const QStringList &externalIDs,
                                               const QStringList &externalGUIDs, const QString &orderBy,
                                               int categoryId) const;
    QList<ZubElementValue> getElementsValuesForElement(const QString &boxId, const QString &elementGuid) const;
    QList<ZubElementValue> getElementsValuesForElement(const QString &elementGuid) const;

    // ---- Clean-up -----------------------------------------------------------------------
    // Removes every link and record that no view result of the box reaches any more and
    // returns the media files removed for lack of their element, as they were stored.
    QList<ZubMediaFile> cleanupViewResults(const QString &boxId);
    QList<ZubMediaFile> cleanupViewResults();

    // ---- Variant forms ------------------------------------------------------------------
    QVariantMap getZubMediaFileVariantMap(const ZubMediaFile &mediaFile) const;
    QVariantList getZubMediaFileVariantMapList(const QList<ZubMediaFile> &mediaFiles) const;
    QVariantMap getZubElementValueVariantMap(const ZubElementValue &elementValue) const;
    QVariantMap getZubElementValueVariantMapMap(const QList<ZubElementValue> &elementValues) const;
    QVariantMap getZubElementVariantMap(const ZubElement &element) const;
    QVariantList getZubElementVariantMapList(const QList<ZubElement> &elements) const;
    QVariantMap getZubCategoryVariantMap(const ZubCategory &category) const;
    QVariantList getZubCategoryVariantMapList(const QList<ZubCategory> &categories) const;
    QVariantMap getZubViewResultVariantMap(const ZubViewResult &viewResult) const;
    QVariantList getZubViewResultVariantMapList(const QList<ZubViewResult> &viewResults) const;

public slots:
    bool categoryExists(const QString &boxid, int Id) const;
    bool elementExists(const QString &boxid, const QString &guid) const;
    bool mediaFileExists(const QString &boxid, int Id) const;
    bool viewResultExists(const QString &boxid, int Id) const;
    bool spotInstanceIdExists(const QString &boxid, int Id) const;
    int getCategoryCountForViewResult(const QString &boxid, int viewResultId) const;
    int getCategoryCountForViewResult(int viewResultId) const;
    int getElementCountForViewResult(int viewResultId) const;
    int getElementCountForViewResult(const QString &boxid, int viewResultId) const;
    QString getMediaFileDirectoryByElementGUID(const QString &elementGuid) const;
    QString getMediaFileDirectoryByElementGUID(const QString &boxid, const QString &elementGuid) const;
    QList<int> getCategoryIDsForElement(const QString &elementGuid) const;
    QList<int> getCategoryIDsForElement(const QString &boxid, const QString &elementGuid) const;
    QVariantList getViewResultsBySIIDVariantList(int siid);
    QVariantList getViewResultsBySIIDVariantList(const QString &boxId, int siid);
    QVariantMap getViewResultBySIIDVariantMap(int siid, const QString &dataSourceKey);
    QVariantMap getViewResultBySIIDVariantMap(const QString &boxid, int siid, const QString &dataSourceKey);
    QVariantList getViewResultByPluginNameVariantList(const QString &pluginShortName);
    QVariantList getViewResultByPluginInstanceDisplayNameVariantList(const QString &pluginIntanceDisplayName);
    QVariantList getViewResultsByDataSourceKeyVariantList(const QString &dataSourceKey);
    QVariantList getCategoriesBySIIDVariantList(const QString &boxid, int siid);
    QVariantList getCategoriesBySIIDVariantList(const QString &boxid, int siid, const QString &dataSourceKey);
    QVariantMap getCategoryByExternalIDVariantMap(const QString &boxid, const QString &externalId,
                                                  const QString &dataSourceKey);
    QVariantList getElementsForViewResultVariantList(int viewResultId, const QStringList &externalIDs = {},
                                                     const QStringList &externalGUIDs = {},
                                                     const QString &orderBy = QString(), int categoryId = 0);
    QVariantMap getElementByExternalIDVariantMap(const QString &boxid, const QString &externalId,
                                                 const QString &dataSourceKey);
    QVariantMap getElementsValuesForElementVariantMap(const QString &elementGuid);
    QVariantList getMediaFilesByCategoryVariantList(const QString &boxid, int categoryId);
    QVariantList getMediaFilesByElementGUIDVariantList(const QString &boxid, const QString &elementGuid);

private:
    bool migrateToBoxIds();
    bool exists(const char *statement, const char *placeholder, const QVariant &key, const QString &boxId,
                const char *signature, const char *duplicateFormat) const;
    int countLinks(const char *statement, const QString &boxId, int viewResultId) const;
    QString lastModified(const char *statement, const QString &boxId, const char *signature) const;
    bool addMediaFileRow(const QString &boxId, int id, const QString &name, const QString &extension, qint64 crc,
                         qint64 sizeBytes, const QString &downloadUrl, const QString &directory,
                         const QString &lastModified, const QVariant &categoryId, const QVariant &elementGuid,
                         const char *signature);
    bool runSingle(const char *signature, const QString &statement, const QVariantMap &values);
    bool runBatch(const char *signature, const QString &statement, const QVariantList &first,
                  const QVariantList &second, const QVariantList &third);
    bool updateColumns(const char *signature, const QString &table, const QStringList &columns,
                       const QString &boxId, int id, const QMap<QString, QString> &values);
    QList<ZubMediaFile> readMediaFiles(const QString &statement, const QString &boxId, const char *placeholder,
                                       const QVariant &key, QSqlError &error) const;
    QList<ZubViewResult> readViewResults(const QString &boxId, const QString &condition, const char *placeholder,
                                         const QVariant &key, bool withSpotAndBox, const char *signature,
                                         const std::function<void(ZubViewResult &)> &complete) const;
};
