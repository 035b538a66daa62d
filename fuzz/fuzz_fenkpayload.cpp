// Bytes from the server's messaging service: the first byte chooses the
// type, the rest is parsed as a Listen message (even) or a publish request
// (odd), mapped to the service's JSON payload and written back to the wire.

#include "fuzzsupport.h"

#include "fenkclient_p.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

FenkClient *g_client = nullptr;
FenkClientPrivate *g_private = nullptr;
FenkMessage g_received;
int g_receivedCount = 0;

// The wire payload written from the service's JSON object, as every commit
// and publication does it.
void writeBack(const QJsonObject &payload, const std::string &text, const std::string &binary, int payloadCase)
{
    bool isBinary = false;
    const QByteArray wire = FenkClientPrivate::jsonPayloadToFenk(payload, isBinary);
    fenk::v1::PublishRequest request;
    request.set_topic("fuzz");
    if (isBinary)
        request.set_binarypayload(wire.constData(), size_t(wire.size()));
    else
        request.set_textpayload(wire.constData(), size_t(wire.size()));
    std::string serialized;
    vqfuzz::check(request.SerializeToString(&serialized), "publish request not written");

    if (payloadCase == fenk::v1::Message::kBinaryPayload) {
        vqfuzz::check(isBinary && wire == QByteArray::fromStdString(binary), "binary payload changed");
    } else if (payloadCase == fenk::v1::Message::kTextPayload) {
        vqfuzz::check(!isBinary, "text payload became binary");
        // JSON objects and arrays travel as JSON; other text is wrapped.
        const QJsonDocument before = QJsonDocument::fromJson(QByteArray::fromStdString(text));
        if (before.isObject() || before.isArray())
            vqfuzz::check(QJsonDocument::fromJson(wire) == before, "JSON payload changed", wire);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vqfuzz::quietMessages();
    g_client = new FenkClient;
    g_private = g_client->findChild<FenkClientPrivate *>();
    QObject::connect(g_client, &FenkClient::receivedMessage, g_client, [](const FenkMessage &message) {
        g_received = message;
        ++g_receivedCount;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool listen = (data[0] & 1) == 0;
    const void *wire = data + 1;
    const int wireSize = int(size - 1);

    if (listen) {
        fenk::v1::Message message;
        if (!message.ParseFromArray(wire, wireSize))
            return 0;
        const int before = g_receivedCount;
        g_private->processFenkMessage(message);
        vqfuzz::check(g_receivedCount == before + 1, "a parsed message was not passed on");
        for (const QString &id : std::as_const(g_received.validCommitIdentifier))
            vqfuzz::check(!id.isEmpty(), "empty commit identifier passed on");
        writeBack(g_received.payload, message.textpayload(), message.binarypayload(), message.payload_case());
        return 0;
    }

    fenk::v1::PublishRequest request;
    if (!request.ParseFromArray(wire, wireSize))
        return 0;
    // A publication's payload read the way a Listen message's payload is read.
    fenk::v1::Message asMessage;
    if (request.payload_case() == fenk::v1::PublishRequest::kTextPayload)
        asMessage.set_textpayload(request.textpayload());
    else if (request.payload_case() == fenk::v1::PublishRequest::kBinaryPayload)
        asMessage.set_binarypayload(request.binarypayload());
    writeBack(FenkClientPrivate::fenkPayloadToJson(asMessage), request.textpayload(), request.binarypayload(),
              asMessage.payload_case());
    return 0;
}
