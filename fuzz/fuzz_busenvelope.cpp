// A payload received from the box's MQTT broker, read into a bus message and
// written back: what the back-end writes must read back as written.

#include "fuzzsupport.h"

#include "pluginipc/qmqttbackend.h"

using vq::pluginIpc::IpcMessage;
using vq::pluginIpc::MqttBackendPrivate;
using vq::pluginIpc::MqttMessage;
using vq::pluginIpc::VqIpcMessage;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vqfuzz::quietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload = vqfuzz::bytes(data, size);
    // The message's other fields are the same for every input, so only the payload varies between
    // runs.
    const MqttMessage received(7, QStringLiteral("vq/fenk/command/message/screen"), payload, 1, false, false);

    // A payload that isVqMessage does not take as an envelope goes the raw way, and only its
    // payload and topic must come back unchanged.
    if (!MqttBackendPrivate::isVqMessage(payload)) {
        // A raw message travels unchanged.
        const MqttMessage back = MqttBackendPrivate::toBackendMessage(MqttBackendPrivate::toIpcMessage(received));
        vqfuzz::check(back.payload() == payload && back.topic() == received.topic(), "raw message changed");
        return 0;
    }

    // The first reading, not the input bytes, is the reference: the input need not be in the form
    // the back-end writes, so later steps compare against this message.
    const VqIpcMessage message = MqttBackendPrivate::toVqIpcMessage(received);
    const MqttMessage written = MqttBackendPrivate::toBackendMessage(message);
    vqfuzz::check(MqttBackendPrivate::isVqMessage(written.payload()), "written envelope is not read as one",
                  written.payload());
    const VqIpcMessage reread = MqttBackendPrivate::toVqIpcMessage(written);
    // Both the whole message and its data must survive a second reading of what the back-end
    // wrote.
    vqfuzz::check(reread == message && reread.getData() == message.getData(), "envelope changed on the way back",
                  written.payload());
    // Once a payload has gone through the back-end, writing it again must give the very same
    // bytes.
    vqfuzz::check(MqttBackendPrivate::toBackendMessage(reread).payload() == written.payload(),
                  "envelope written differently the second time", written.payload());
    return 0;
}
