#pragma once
// A bus message with the envelope that the box's programs put around their
// payloads: protocol version, sender, answered message, status and data.

#include "pluginipc/ipcmessage.h"

#include <QJsonObject>
#include <QMetaType>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>

namespace vq {
namespace pluginIpc {

class VqIpcMessageData : public QSharedData
{
public:
    QString protocolVersion = QStringLiteral("1.0");
    QString senderId;
    int replyToMessageId = -1;
    int statusCode = -1;
    QString errorMessage;
    QJsonObject data;
};

class VqIpcMessage : public IpcMessage
{
public:
    VqIpcMessage();
    VqIpcMessage(const VqIpcMessage &other);
    VqIpcMessage &operator=(const VqIpcMessage &other);
    ~VqIpcMessage() override;

    QString getVqProtocolVersion() const;
    QString getSenderId() const;
    int getReplyToMessageId() const;
    int getStatusCode() const;
    QString getErrorMessage() const;
    QJsonObject getData() const;

    void setVqProtocolVersion(const QString &version);
    void setSenderId(const QString &senderId);
    void setReplyToMessageId(int id);
    void setStatusCode(int statusCode);
    void setErrorMessage(const QString &errorMessage);
    void setData(const QJsonObject &data);

    // The data object takes no part in the comparison.
    bool operator==(const VqIpcMessage &other) const;
    bool operator!=(const VqIpcMessage &other) const { return !(*this == other); }

private:
    QSharedDataPointer<VqIpcMessageData> d;
};

} // namespace pluginIpc
} // namespace vq

Q_DECLARE_METATYPE(vq::pluginIpc::VqIpcMessage)
