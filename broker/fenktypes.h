#pragma once
// Value types that travel between the messaging client, the broker, the
// message items and the bus client.

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

// Version of the messaging API: the apiVersion of every commit and the value of
// "fenkApiVersion" towards the local receivers. Internal linkage on purpose.
static const QString FENK_API_VERSION = QStringLiteral("1.0");

// Names a message id in signals.
using FenkMsgId = QString;

// State of a message and of its outcome. 0 to 5 are the numbers of the wire
// enumeration CommitRequest.Status; Cancelled never leaves the service.
enum MessageState {
    InProgress = 0,
    Success = 1,
    Failed = 2,
    Timeout = 3,
    Unavailable = 4,
    DependencyFailed = 5,
    Cancelled = 6
};

// A message of the server as the service handles it.
class FenkMessage
{
public:
    QString msgId;
    QString topic;
    QJsonObject payload;
    bool cancel = false;
    int timeout = 0;         // ms per try; 0 or less stands for 10000 ms
    int retryCounter = 0;    // further tries after the first one
    int retryInterval = 0;   // ms between a failed answer and the next try
    QString dependsOnMsgId;
    QStringList validCommitIdentifier;
};

// The outcome of a message, as a receiver reports it and as it is committed.
class FenkCommitMessage
{
public:
    QString msgId;
    QJsonObject payload;
    QString statusMessage;
    MessageState state = InProgress;
};

// A local receiver as it last reported itself on the bus.
class FenkReceiver
{
public:
    QString id;
    QString version;
    int state = 0;           // 1 loading, 2 ready, 3 error
    QDateTime lastSeen;
};

// A local program's request to publish to the server.
class FenkPublishMessage
{
public:
    QString topic;
    QJsonObject payload;
};

Q_DECLARE_METATYPE(FenkMessage)
Q_DECLARE_METATYPE(FenkCommitMessage)
Q_DECLARE_METATYPE(FenkReceiver)
Q_DECLARE_METATYPE(FenkPublishMessage)
