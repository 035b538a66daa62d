/*
 * Implements the envelope fields of VqIpcMessage on top of IpcMessage. The fields live in an
 * implicitly shared VqIpcMessageData, so copies share one block and a setter detaches it before
 * writing.
 */
#include "pluginipc/vqipcmessage.h"

namespace vq {
namespace pluginIpc {

VqIpcMessage::VqIpcMessage()
    : d(new VqIpcMessageData)
{
}

// The defaulted copy and assignment share the data block; QSharedDataPointer copies it on the
// first write through a setter.
VqIpcMessage::VqIpcMessage(const VqIpcMessage &other) = default;
VqIpcMessage &VqIpcMessage::operator=(const VqIpcMessage &other) = default;
VqIpcMessage::~VqIpcMessage() = default;

QString VqIpcMessage::getVqProtocolVersion() const { return d->protocolVersion; }
QString VqIpcMessage::getSenderId() const { return d->senderId; }
int VqIpcMessage::getReplyToMessageId() const { return d->replyToMessageId; }
int VqIpcMessage::getStatusCode() const { return d->statusCode; }
QString VqIpcMessage::getErrorMessage() const { return d->errorMessage; }
QJsonObject VqIpcMessage::getData() const { return d->data; }

void VqIpcMessage::setVqProtocolVersion(const QString &version) { d->protocolVersion = version; }
void VqIpcMessage::setSenderId(const QString &senderId) { d->senderId = senderId; }
void VqIpcMessage::setReplyToMessageId(int id) { d->replyToMessageId = id; }
void VqIpcMessage::setStatusCode(int statusCode) { d->statusCode = statusCode; }
void VqIpcMessage::setErrorMessage(const QString &errorMessage) { d->errorMessage = errorMessage; }
void VqIpcMessage::setData(const QJsonObject &data) { d->data = data; }

bool VqIpcMessage::operator==(const VqIpcMessage &other) const
{
    // The base comparison runs first, then the envelope fields.
    if (!IpcMessage::operator==(other))
        return false;
    // Two messages sharing one data block are equal without comparing fields.
    if (d.constData() == other.d.constData())
        return true;
    return d->protocolVersion == other.d->protocolVersion && d->senderId == other.d->senderId
           && d->replyToMessageId == other.d->replyToMessageId
           && d->statusCode == other.d->statusCode && d->errorMessage == other.d->errorMessage;
}

} // namespace pluginIpc
} // namespace vq
