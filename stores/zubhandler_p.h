#pragma once
// Helpers shared by the source files of ZubHandler; not part of its interface.

#include "stores/sqlunit.h"
#include "stores/zubtypes.h"

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QPair>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace ZubHandlerPrivate {

// The store's logging category, "zubhandler".
Q_DECLARE_LOGGING_CATEGORY(lc)

using vq::stores::runUnit;
using vq::stores::warnFailure;
// Named values of a statement, in binding order.
using Binds = QList<QPair<QString, QVariant>>;

extern const QString BoxIdName; // ":boxid"

// The box condition on a boxid column: IS NULL for a null box id, else the bound :boxid.
QString boxIs(const QString &boxId, const QString &column = QStringLiteral("boxid"));

// Named values of a statement, plus :boxid when the box condition uses it.
Binds withBox(Binds binds, const QString &boxId);

bool prepareAndExec(QSqlQuery &query, const QString &statement, const Binds &binds);

// A read-only statement: forward-only so that rows are not cached twice.
bool select(QSqlQuery &query, const QString &statement, const Binds &binds);

// A stored date and time, as Qt reads it.
QDateTime readDateTime(const QVariant &value);

// The ten media-file columns, bare and of the table alias m.
extern const QString MediaFileColumns;
extern const QString MediaFileColumnsOfM;

// The ten media-file columns, by position.
ZubMediaFile readMediaFile(const QSqlQuery &query);

} // namespace ZubHandlerPrivate
