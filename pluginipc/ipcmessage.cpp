/*
 * Implements the bus message as a handle over shared data. Each constructor allocates its own data
 * block, while copying and assignment share the block. Getters read through const access. Each
 * setter writes through the shared pointer's non-const access, which detaches a shared block
 * first, so other copies keep their old values.
 */
#include "pluginipc/ipcmessage.h"

namespace vq {
namespace pluginIpc {

IpcMessage::IpcMessage()
    : d(new IpcMessageData)
{
}

IpcMessage::IpcMessage(quint16 id, const QString &topic, const QByteArray &payload, quint8 qos,
                       bool retain, bool dup)
    : d(new IpcMessageData)
{
    d->id = id;
    d->topic = topic;
    d->payload = payload;
    d->qos = qos;
    d->retain = retain;
    d->dup = dup;
}

IpcMessage::IpcMessage(const IpcMessage &other) = default;
IpcMessage &IpcMessage::operator=(const IpcMessage &other) = default;
IpcMessage::~IpcMessage() = default;

quint16 IpcMessage::id() const { return d->id; }
quint8 IpcMessage::qos() const { return d->qos; }
bool IpcMessage::retain() const { return d->retain; }
bool IpcMessage::dup() const { return d->dup; }
QString IpcMessage::topic() const { return d->topic; }
QByteArray IpcMessage::rawPayload() const { return d->payload; }

void IpcMessage::setId(quint16 id) { d->id = id; }
void IpcMessage::setQos(QoS qos) { d->qos = qos; }
void IpcMessage::setRetain(bool retain) { d->retain = retain; }
void IpcMessage::setDup(bool dup) { d->dup = dup; }
void IpcMessage::setTopic(const QString &topic) { d->topic = topic; }
void IpcMessage::setRawPayload(const QByteArray &payload) { d->payload = payload; }

bool IpcMessage::operator==(const IpcMessage &other) const
{
    // Two handles sharing one block are equal without a field check. Otherwise all six fields must
    // match, so messages differing only in the dup flag compare unequal.
    if (d.constData() == other.d.constData())
        return true;
    return d->id == other.d->id && d->qos == other.d->qos && d->retain == other.d->retain
           && d->dup == other.d->dup && d->topic == other.d->topic && d->payload == other.d->payload;
}

} // namespace pluginIpc
} // namespace vq
