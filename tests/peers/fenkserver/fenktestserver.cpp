#include "fenktestserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrl>

#include <google/protobuf/unknown_field_set.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>

namespace {

// Route prefix shared by the authentication and service discovery paths.
const QByteArray kApiPrefix = "/xw2/webservices/playerapi/api/v1.5/";

// JWT parts use the URL-safe alphabet without '=' padding. tokenValid compares encoded MACs as
// text, so the issuer and the checker must share this exact form.
QByteArray b64url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray fromB64url(const QByteArray &data)
{
    return QByteArray::fromBase64(data, QByteArray::Base64UrlEncoding);
}

QString fromStd(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Binary payloads go into JSON records as standard base64.
QString toB64(const std::string &s)
{
    return QString::fromLatin1(QByteArray(s.data(), static_cast<qsizetype>(s.size())).toBase64());
}

// Adds the payload oneof of a request to a record.
template<typename T>
void recordPayload(QJsonObject &record, const T &request)
{
    // T must be a request type with the text/binary payload oneof; any other case, including an
    // unset payload, is recorded as "none".
    switch (request.payload_case()) {
    case T::kTextPayload:
        record.insert(QStringLiteral("payloadCase"), QStringLiteral("text"));
        record.insert(QStringLiteral("textPayload"), fromStd(request.textpayload()));
        break;
    case T::kBinaryPayload:
        record.insert(QStringLiteral("payloadCase"), QStringLiteral("binary"));
        record.insert(QStringLiteral("binaryPayload"), toB64(request.binarypayload()));
        break;
    default:
        record.insert(QStringLiteral("payloadCase"), QStringLiteral("none"));
        break;
    }
}

// Only these names are accepted as text; other codes can still be given by number.
const std::map<std::string, grpc::StatusCode> kCodeNames = {
    {"OK", grpc::StatusCode::OK},
    {"CANCELLED", grpc::StatusCode::CANCELLED},
    {"UNKNOWN", grpc::StatusCode::UNKNOWN},
    {"INVALID_ARGUMENT", grpc::StatusCode::INVALID_ARGUMENT},
    {"NOT_FOUND", grpc::StatusCode::NOT_FOUND},
    {"PERMISSION_DENIED", grpc::StatusCode::PERMISSION_DENIED},
    {"RESOURCE_EXHAUSTED", grpc::StatusCode::RESOURCE_EXHAUSTED},
    {"INTERNAL", grpc::StatusCode::INTERNAL},
    {"UNAVAILABLE", grpc::StatusCode::UNAVAILABLE},
    {"UNAUTHENTICATED", grpc::StatusCode::UNAUTHENTICATED},
};

// A decimal 0..16 is taken directly as the code; other text is looked up by name regardless of
// case. "14" gives UNAVAILABLE and "not_found" gives NOT_FOUND, while "17" or "ABORTED" return
// false and leave code unchanged.
bool parseCode(const QString &text, grpc::StatusCode &code)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (ok && number >= 0 && number <= 16) {
        code = static_cast<grpc::StatusCode>(number);
        return true;
    }
    const auto it = kCodeNames.find(text.toUpper().toStdString());
    if (it == kCodeNames.end())
        return false;
    code = it->second;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// ServerState

ServerState::ServerState()
{
    secret.resize(32);
    // 32 bytes are filled as 8 32-bit words; revoke-tokens refills them the same way.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(secret.data()), 8);
}

ServerState::~ServerState()
{
    // Frees the loaded key and closes the record file, each only if present.
    if (m_publicKey)
        EVP_PKEY_free(m_publicKey);
    if (m_recordFile)
        fclose(m_recordFile);
}

bool ServerState::openRecordFile(const QString &path)
{
    // Append mode keeps earlier lines. Without a file, record writes only to stdout.
    m_recordFile = fopen(QFile::encodeName(path).constData(), "a");
    return m_recordFile != nullptr;
}

// Each record gets a UTC "time" with milliseconds. The lock keeps lines from concurrent handler
// threads whole, and each line is flushed so that a reader of stdout or the file sees it at once.
void ServerState::record(QJsonObject object)
{
    object.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::lock_guard<std::mutex> lock(m_recordMutex);
    fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    fflush(stdout);
    if (m_recordFile) {
        fwrite(line.constData(), 1, static_cast<size_t>(line.size()), m_recordFile);
        fflush(m_recordFile);
    }
}

bool ServerState::loadPublicKey(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    const QByteArray pem = file.readAll();
    BIO *bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    m_publicKey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    if (!m_publicKey) {
        // A private key file is accepted too; only its public half is used.
        BIO_free(bio);
        // The retry reads from a fresh BIO over the same PEM bytes.
        bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
        m_publicKey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    }
    BIO_free(bio);
    if (!m_publicKey) {
        *error = QStringLiteral("no RSA key in %1").arg(path);
        return false;
    }
    return true;
}

// Checks a SHA-512 signature with the loaded key under OpenSSL's default settings for that key. A
// missing key or an empty signature gives false without calling OpenSSL. HttpFront passes the
// timestamp bytes as data.
bool ServerState::verifySignature(const QByteArray &data, const QByteArray &signature) const
{
    if (!m_publicKey || signature.isEmpty())
        return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha512(), nullptr, m_publicKey) == 1
              && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()),
                                  static_cast<size_t>(signature.size()),
                                  reinterpret_cast<const unsigned char *>(data.constData()),
                                  static_cast<size_t>(data.size()))
                     == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// Holds mutex because tokenLifetime, tokenSerial and secret change through control commands. With
// now 1000 and tokenLifetime 3600, the payload has iat 1000 and exp 4600. jti grows by one per
// token, so two tokens issued in the same second still differ. The result is header.payload.mac.
QByteArray ServerState::issueToken(const QString &subject)
{
    std::lock_guard<std::mutex> lock(mutex);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray header = QJsonDocument(QJsonObject{{"alg", "HS256"}, {"typ", "JWT"}})
                                  .toJson(QJsonDocument::Compact);
    const QByteArray payload = QJsonDocument(QJsonObject{{"sub", subject},
                                                         {"iat", now},
                                                         {"exp", now + tokenLifetime},
                                                         {"jti", ++tokenSerial}})
                                   .toJson(QJsonDocument::Compact);
    const QByteArray signingInput = b64url(header) + '.' + b64url(payload);
    const QByteArray mac = QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
    return signingInput + '.' + b64url(mac);
}

bool ServerState::tokenValid(const QByteArray &token) const
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return false;
    // The HMAC is recomputed over the first two parts with the current secret, so tokens issued
    // before revoke-tokens fail here.
    const QByteArray signingInput = parts[0] + '.' + parts[1];
    const QByteArray mac = QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
    if (b64url(mac) != parts[2])
        return false;
    const QJsonObject payload = QJsonDocument::fromJson(fromB64url(parts[1])).object();
    // exp must be strictly later than now. A payload without exp reads as 0 and is rejected, and
    // after token-lifetime 0, new tokens are invalid at once.
    return payload.value(QStringLiteral("exp")).toInteger() > QDateTime::currentSecsSinceEpoch();
}

// Counts every authorization entry even when checking is off, so records show what the client
// sent. With checking on, it needs exactly one entry that starts with "Bearer " and whose token
// passes tokenValid; two entries fail even if both are valid.
bool ServerState::authorize(const grpc::ServerContext *context, int &authCount) const
{
    authCount = 0;
    QByteArray value;
    const auto &metadata = context->client_metadata();
    const auto range = metadata.equal_range("authorization");
    for (auto it = range.first; it != range.second; ++it) {
        ++authCount;
        value = QByteArray(it->second.data(), static_cast<qsizetype>(it->second.size()));
    }
    if (!authCheck)
        return true;
    if (authCount != 1 || !value.startsWith("Bearer "))
        return false;
    return tokenValid(value.mid(7));
}

// Takes one queued failure per call: after "fail commit 2", the next two commit calls fail and the
// third runs normally.
bool ServerState::takeFailure(const std::string &method, Failure &failure)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = failures.find(method);
    if (it == failures.end() || it->second.empty())
        return false;
    failure = it->second.front();
    it->second.pop_front();
    return true;
}

// Records one "held" event if the method is held, with mutex released around record. It then polls
// every 50 ms, so client cancellation is seen even without a notify. "hold off" or shutdown ends
// the wait, and the result is false when the call was cancelled.
bool ServerState::waitWhileHeld(const std::string &method, grpc::ServerContext *context)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (held.count(method)) {
        lock.unlock();
        record(QJsonObject{{"event", "held"}, {"method", QString::fromStdString(method)}});
        lock.lock();
    }
    while (held.count(method) && !shuttingDown) {
        if (context->IsCancelled())
            return false;
        cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    return !context->IsCancelled();
}

// Fills a Message from a push command's JSON. Missing numbers become 0 and apiVersion defaults to
// "1.0". Only one payload is set: textPayload first, then textPayloadHex, then binaryPayload
// (standard base64). extraHex bytes are parsed as wire data into unknown fields, which go out with
// the message. On bad extraHex it sets error and returns an empty object; otherwise it returns the
// input.
QJsonObject messageFromJson(const QJsonObject &o, fenk::v1::Message &m, QString *error)
{
    m.set_msgid(o.value("msgId").toString().toStdString());
    m.set_topic(o.value("topic").toString().toStdString());
    m.set_apiversion(o.value("apiVersion").toString(QStringLiteral("1.0")).toStdString());
    m.set_cancel(o.value("cancel").toBool());
    m.set_timeout(o.value("timeout").toInt());
    m.set_retrycounter(o.value("retryCounter").toInt());
    m.set_retryinterval(o.value("retryInterval").toInt());
    m.set_dependsonmsgid(o.value("dependsOnMsgId").toString().toStdString());
    if (o.contains("textPayload"))
        m.set_textpayload(o.value("textPayload").toString().toStdString());
    else if (o.contains("textPayloadHex"))
        m.set_textpayload(QByteArray::fromHex(o.value("textPayloadHex").toString().toLatin1()).toStdString());
    else if (o.contains("binaryPayload"))
        m.set_binarypayload(QByteArray::fromBase64(o.value("binaryPayload").toString().toLatin1()).toStdString());
    for (const QJsonValue &id : o.value("validCommitIdentifier").toArray())
        m.add_validcommitidentifier(id.toString().toStdString());
    if (o.contains("extraHex")) {
        const QByteArray raw = QByteArray::fromHex(o.value("extraHex").toString().toLatin1());
        if (!m.GetReflection()->MutableUnknownFields(&m)->ParseFromArray(raw.constData(), static_cast<int>(raw.size()))) {
            *error = QStringLiteral("extraHex is not valid wire data");
            return {};
        }
    }
    return o;
}

QJsonObject ServerState::runCommand(const QString &rawLine)
{
    // The first space-separated word is the command; rest is the remainder, and args holds its
    // non-empty words.
    const QString line = rawLine.trimmed();
    const QString word = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1).trimmed();
    const QStringList args = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Every answer is an ack naming the command. fail sets ok to false, adds the error text and
    // returns the changed copy.
    QJsonObject ack{{"event", "ack"}, {"command", word}, {"ok", true}};
    auto fail = [&ack](const QString &text) {
        ack.insert("ok", false);
        ack.insert("error", text);
        return ack;
    };

    // Blank lines and lines starting with '#' also get a failed ack.
    if (word.isEmpty() || word.startsWith(QLatin1Char('#')))
        return fail(QStringLiteral("empty command"));

    if (word == QLatin1String("push")) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(rest.toUtf8(), &parseError);
        if (!doc.isObject())
            return fail(QStringLiteral("push needs a JSON object: %1").arg(parseError.errorString()));
        fenk::v1::Message message;
        QString error;
        messageFromJson(doc.object(), message, &error);
        if (!error.isEmpty())
            return fail(error);
        int delivered = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Each open Listen call gets its own copy of the message. With no listener, the
            // message waits in pendingPushes for the next Listen, which takes the whole queue. The
            // ack reports how many listeners got it, e.g. 2 with two open calls.
            for (ListenSession *session : listeners) {
                session->queue.push_back(message);
                ++delivered;
            }
            if (delivered == 0)
                pendingPushes.push_back(message);
        }
        cv.notify_all();
        ack.insert("msgId", fromStd(message.msgid()));
        ack.insert("listeners", delivered);
        return ack;
    }
    if (word == QLatin1String("fail")) {
        // The five gRPC names match the names handlers pass to precheck; auth and discovery match
        // the HTTP routes.
        static const QStringList methods{"ping", "listen", "commit", "publish", "publishstream", "auth", "discovery"};
        if (args.size() < 2 || !methods.contains(args[0]))
            return fail(QStringLiteral("usage: fail <method> <count> [code] [text]"));
        bool ok = false;
        const int count = args[1].toInt(&ok);
        if (!ok || count < 0)
            return fail(QStringLiteral("bad count"));
        Failure failure;
        failure.message = "failure injected by test control";
        // auth and discovery take an HTTP code. "silence" (-1) leaves the request unanswered, 0
        // aborts the connection, and any other number is sent as the reply status; without a code
        // they get 500. gRPC methods take a status code through parseCode.
        if (args.size() > 2) {
            if (args[0] == QLatin1String("auth") || args[0] == QLatin1String("discovery")) {
                failure.httpCode = args[2] == QLatin1String("silence") ? -1 : args[2].toInt(&ok);
                if (!ok && failure.httpCode != -1)
                    return fail(QStringLiteral("bad HTTP code"));
            } else if (!parseCode(args[2], failure.code)) {
                return fail(QStringLiteral("bad status code"));
            }
        } else if (args[0] == QLatin1String("auth") || args[0] == QLatin1String("discovery")) {
            failure.httpCode = 500;
        }
        if (args.size() > 3)
            failure.message = args.mid(3).join(QLatin1Char(' ')).toStdString();
        std::lock_guard<std::mutex> lock(mutex);
        auto &list = failures[args[0].toStdString()];
        // The method's list is replaced, not extended, so a count of 0 clears any pending
        // failures.
        list.clear();
        for (int i = 0; i < count; ++i)
            list.push_back(failure);
        return ack;
    }
    if (word == QLatin1String("hold")) {
        // Held names are free text; only commit and publish wait on them, through precheckHeld.
        if (args.size() != 2 || (args[1] != QLatin1String("on") && args[1] != QLatin1String("off")))
            return fail(QStringLiteral("usage: hold <method> on|off"));
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (args[1] == QLatin1String("on"))
                held.insert(args[0].toStdString());
            else
                held.erase(args[0].toStdString());
        }
        // Wakes held calls so that "hold off" takes effect without waiting for the next 50 ms
        // poll.
        cv.notify_all();
        return ack;
    }
    if (word == QLatin1String("break-listen") || word == QLatin1String("break-publish-stream")) {
        grpc::StatusCode code = grpc::StatusCode::UNAVAILABLE;
        if (!args.isEmpty() && !parseCode(args[0], code))
            return fail(QStringLiteral("bad status code"));
        int count = 0;
        // Flags every open call of the chosen kind and counts them into the ack's "calls"; the
        // code defaults to UNAVAILABLE. Listen calls act on the flag when they next wake, and
        // PublishStream calls only after their next message arrives.
        auto breakAll = [code, &count](const auto &sessions) {
            for (auto *session : sessions) {
                session->breakRequested = true;
                session->breakCode = code;
                ++count;
            }
        };
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (word == QLatin1String("break-listen"))
                breakAll(listeners);
            else
                breakAll(streams);
        }
        cv.notify_all();
        ack.insert("calls", count);
        return ack;
    }
    if (word == QLatin1String("discovery-endpoint")) {
        std::lock_guard<std::mutex> lock(mutex);
        // "default" goes back to the URL built from grpcPort; any other text, even empty text, is
        // served verbatim as the endpoint.
        if (rest == QLatin1String("default")) {
            discoveryEndpointSet = false;
            discoveryEndpoint.clear();
        } else {
            discoveryEndpointSet = true;
            discoveryEndpoint = rest;
        }
        return ack;
    }
    if (word == QLatin1String("token-lifetime")) {
        bool ok = false;
        const int seconds = rest.toInt(&ok);
        if (!ok)
            return fail(QStringLiteral("bad lifetime"));
        std::lock_guard<std::mutex> lock(mutex);
        // Applies only to tokens issued later; tokens already out keep their exp.
        tokenLifetime = seconds;
        return ack;
    }
    if (word == QLatin1String("revoke-tokens")) {
        std::lock_guard<std::mutex> lock(mutex);
        // A new secret makes every token issued so far fail the MAC check in tokenValid.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(secret.data()), 8);
        return ack;
    }
    if (word == QLatin1String("auth-check")) {
        if (rest != QLatin1String("on") && rest != QLatin1String("off"))
            return fail(QStringLiteral("usage: auth-check on|off"));
        std::lock_guard<std::mutex> lock(mutex);
        // Switches only the gRPC check in authorize; discovery always checks the bearer token
        // itself.
        authCheck = rest == QLatin1String("on");
        return ack;
    }
    if (word == QLatin1String("status")) {
        std::lock_guard<std::mutex> lock(mutex);
        ack.insert("listeners", static_cast<int>(listeners.size()));
        ack.insert("publishStreams", static_cast<int>(streams.size()));
        ack.insert("pendingPushes", static_cast<int>(pendingPushes.size()));
        ack.insert("grpcPort", grpcPort);
        return ack;
    }
    if (word == QLatin1String("quit")) {
        // The ack is returned whether or not a quit callback is set.
        if (quitRequested)
            quitRequested();
        return ack;
    }
    return fail(QStringLiteral("unknown command"));
}

// ---------------------------------------------------------------------------
// FenkServiceImpl

grpc::Status FenkServiceImpl::precheck(const char *method, grpc::ServerContext *context, QJsonObject &record)
{
    // Records the method as the event, plus the auth facts. Auth is checked before failures, so an
    // unauthorized call does not use up an injected failure.
    int authCount = 0;
    const bool authorized = m_state->authorize(context, authCount);
    record.insert("event", QString::fromLatin1(method));
    record.insert("authCount", authCount);
    record.insert("authorized", authorized);
    if (!authorized)
        return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "bearer token missing or not valid");
    Failure failure;
    if (m_state->takeFailure(method, failure)) {
        record.insert("injected", true);
        return grpc::Status(failure.code, failure.message);
    }
    return grpc::Status::OK;
}

grpc::Status FenkServiceImpl::precheckHeld(const char *method, grpc::ServerContext *context, QJsonObject &record)
{
    const grpc::Status status = precheck(method, context, record);
    // Only a call that passed precheck waits on a hold; a cancel while held becomes CANCELLED.
    if (status.ok() && !m_state->waitWhileHeld(method, context))
        return grpc::Status(grpc::StatusCode::CANCELLED, "cancelled while held");
    return status;
}

grpc::Status FenkServiceImpl::precheckStream(const char *method, const char *openEvent, grpc::ServerContext *context,
                                             QJsonObject &open)
{
    const grpc::Status status = precheck(method, context, open);
    // The event is renamed to the open event and the code added. A failed open is recorded here; a
    // successful one is recorded by the caller after it registers its session.
    open.insert("event", QString::fromLatin1(openEvent));
    open.insert("code", static_cast<int>(status.error_code()));
    if (!status.ok())
        m_state->record(open);
    return status;
}

grpc::Status FenkServiceImpl::Ping(grpc::ServerContext *context, const fenk::v1::PingRequest *,
                                   fenk::v1::PingResponse *)
{
    QJsonObject record;
    const grpc::Status status = precheck("ping", context, record);
    record.insert("code", static_cast<int>(status.error_code()));
    m_state->record(record);
    return status;
}

grpc::Status FenkServiceImpl::Listen(grpc::ServerContext *context, const fenk::v1::ListenRequest *,
                                     grpc::ServerWriter<fenk::v1::Message> *writer)
{
    QJsonObject open;
    const grpc::Status status = precheckStream("listen", "listen-open", context, open);
    if (!status.ok())
        return status;

    // Registered before it is announced, so that a control command that
    // follows the record finds it.
    ListenSession session;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // The new session takes every pending push at once, including messages a broken or failed
        // earlier Listen left behind.
        session.queue.swap(m_state->pendingPushes);
        m_state->listeners.insert(&session);
    }
    m_state->record(open);
    QString reason = QStringLiteral("cancelled");
    grpc::StatusCode code = grpc::StatusCode::CANCELLED;
    for (;;) {
        fenk::v1::Message message;
        {
            std::unique_lock<std::mutex> lock(m_state->mutex);
            // The wait lasts at most 50 ms, so the loop also notices cancellation, which does not
            // notify cv.
            m_state->cv.wait_for(lock, std::chrono::milliseconds(50), [&] {
                return !session.queue.empty() || session.breakRequested || m_state->shuttingDown;
            });
            if (session.breakRequested) {
                reason = QStringLiteral("break");
                code = session.breakCode;
                // Messages not yet written go to the next listener.
                for (auto &m : session.queue)
                    m_state->pendingPushes.push_back(m);
                session.queue.clear();
                break;
            }
            if (m_state->shuttingDown) {
                reason = QStringLiteral("shutdown");
                code = grpc::StatusCode::UNAVAILABLE;
                break;
            }
            // A client cancel keeps the initial reason "cancelled" and code CANCELLED.
            if (context->IsCancelled())
                break;
            if (session.queue.empty())
                continue;
            message = session.queue.front();
            session.queue.pop_front();
        }
        // The write happens outside mutex, so a slow client does not hold up other handlers or
        // control commands.
        if (!writer->Write(message)) {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            // A message that could not be written goes back to the front of pendingPushes, so the
            // next Listen delivers it first.
            m_state->pendingPushes.push_front(message);
            reason = QStringLiteral("write failed");
            break;
        }
        m_state->record(QJsonObject{{"event", "delivered"}, {"msgId", fromStd(message.msgid())}});
    }
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // The session is removed before the closing record, so a status command after
        // listen-closed no longer counts it.
        m_state->listeners.erase(&session);
    }
    m_state->record(QJsonObject{{"event", "listen-closed"}, {"reason", reason}, {"code", static_cast<int>(code)}});
    return grpc::Status(code, reason.toStdString());
}

grpc::Status FenkServiceImpl::Commit(grpc::ServerContext *context, const fenk::v1::CommitRequest *request,
                                     fenk::v1::CommitResponse *)
{
    QJsonObject record;
    const grpc::Status status = precheckHeld("commit", context, record);
    // Request fields are recorded even when precheck failed, next to the resulting code.
    record.insert("msgId", fromStd(request->msgid()));
    record.insert("apiVersion", fromStd(request->apiversion()));
    record.insert("statusMessage", fromStd(request->statusmessage()));
    // The numeric status is recorded as sent; FenkServerProcess::finalCommits treats 0 as the
    // in-progress notice.
    record.insert("status", static_cast<int>(request->status()));
    recordPayload(record, *request);
    record.insert("code", static_cast<int>(status.error_code()));
    m_state->record(record);
    return status;
}

grpc::Status FenkServiceImpl::Publish(grpc::ServerContext *context, const fenk::v1::PublishRequest *request,
                                      fenk::v1::PublishResponse *)
{
    QJsonObject record;
    const grpc::Status status = precheckHeld("publish", context, record);
    record.insert("topic", fromStd(request->topic()));
    recordPayload(record, *request);
    record.insert("code", static_cast<int>(status.error_code()));
    m_state->record(record);
    return status;
}

grpc::Status FenkServiceImpl::PublishStream(grpc::ServerContext *context,
                                            grpc::ServerReader<fenk::v1::PublishRequest> *reader,
                                            fenk::v1::PublishResponse *)
{
    QJsonObject open;
    const grpc::Status status = precheckStream("publishstream", "publish-stream-open", context, open);
    if (!status.ok())
        return status;

    StreamSession session;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->streams.insert(&session);
    }
    m_state->record(open);
    int count = 0;
    fenk::v1::PublishRequest request;
    grpc::StatusCode code = grpc::StatusCode::OK;
    QString reason = QStringLiteral("writes done");
    // Messages are numbered from 1 in their records. The break flag is checked after Read returns,
    // so the message read at that moment is neither recorded nor counted.
    while (reader->Read(&request)) {
        bool broken = false;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (session.breakRequested) {
                broken = true;
                code = session.breakCode;
            }
        }
        if (broken) {
            reason = QStringLiteral("break");
            break;
        }
        ++count;
        QJsonObject record{{"event", "publish-stream-message"}, {"topic", fromStd(request.topic())}, {"index", count}};
        recordPayload(record, request);
        m_state->record(record);
    }
    // Cancellation overrides a break's code and reason; a normal end of the client's writes closes
    // with OK and "writes done".
    if (context->IsCancelled()) {
        code = grpc::StatusCode::CANCELLED;
        reason = QStringLiteral("cancelled");
    }
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->streams.erase(&session);
    }
    m_state->record(QJsonObject{{"event", "publish-stream-closed"}, {"count", count}, {"reason", reason},
                                {"code", static_cast<int>(code)}});
    return grpc::Status(code, reason.toStdString());
}

// ---------------------------------------------------------------------------
// HttpFront

HttpFront::HttpFront(ServerState *state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpFront::onNewConnection);
}

bool HttpFront::listen(quint16 port)
{
    // Binds to the loopback address only; port 0 lets the system choose a free one.
    return m_server.listen(QHostAddress::LocalHost, port);
}

void HttpFront::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            // The per-socket buffer is dropped on disconnect, and the socket is deleted later
            // because it is still emitting the signal.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpFront::onReadyRead(QTcpSocket *socket)
{
    // Handles several requests pipelined on one socket. Each request waits for the blank line that
    // ends its headers, then for Content-Length body bytes. With headers ending at 100 and a
    // length of 20, 124 bytes must be buffered; a missing Content-Length counts as 0.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        QHash<QByteArray, QByteArray> headers;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            // Header names are lowercased so lookups ignore case; lines without a colon are
            // skipped.
            if (colon > 0)
                headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const int length = headers.value("content-length").toInt();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        const QByteArray body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        // A malformed request line still has its bytes removed, then gets 400 while the loop goes
        // on.
        if (requestLine.size() < 2) {
            reply(socket, 400, QByteArray());
            continue;
        }
        handle(socket, requestLine[0], requestLine[1], headers, body);
        // Stops parsing once handle has aborted or closed the socket.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void HttpFront::reply(QTcpSocket *socket, int code, const QByteArray &body, const QByteArray &contentType)
{
    // The reason phrase is always "Status". Content-Type is sent only with a body or a 200,
    // Content-Length always, and the connection is kept open.
    QByteArray response = "HTTP/1.1 " + QByteArray::number(code) + " Status\r\n";
    if (!body.isEmpty() || code == 200)
        response += "Content-Type: " + contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Connection: keep-alive\r\n\r\n";
    response += body;
    socket->write(response);
}

void HttpFront::replyProblem(QTcpSocket *socket, int code, const QString &title, const QString &detail)
{
    // Error replies carry a problem JSON body with type, title, status and detail.
    const QJsonObject problem{{"type", "about:blank"}, {"title", title}, {"status", code}, {"detail", detail}};
    reply(socket, code, QJsonDocument(problem).toJson(QJsonDocument::Compact), "application/problem+json");
}

void HttpFront::handle(QTcpSocket *socket, const QByteArray &method, const QByteArray &rawPath,
                       const QHash<QByteArray, QByteArray> &headers, const QByteArray &body)
{
    // The query string is dropped before the route is matched.
    const QByteArray path = rawPath.left(rawPath.indexOf('?') < 0 ? rawPath.size() : rawPath.indexOf('?'));

    if (method == "POST" && path == "/control") {
        QJsonArray results;
        // Each non-empty body line runs as one control command. Every ack is recorded and
        // collected, and the reply is 200 with the whole array even when commands fail.
        for (const QByteArray &line : body.split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject ack = m_state->runCommand(QString::fromUtf8(line));
            m_state->record(ack);
            results.append(ack);
        }
        reply(socket, 200, QJsonDocument(results).toJson(QJsonDocument::Compact));
        return;
    }

    if (method == "POST" && path == kApiPrefix + "Authentication/authenticateByClientVerification") {
        QJsonObject record{{"event", "auth"}};
        Failure failure;
        // An injected failure answers before the body is read. Code 0 aborts the connection, a
        // negative code sends nothing, and any other code sends a problem reply with that status.
        if (m_state->takeFailure("auth", failure)) {
            record.insert("code", failure.httpCode);
            record.insert("injected", true);
            m_state->record(record);
            if (failure.httpCode == 0) {
                socket->abort();
                return;
            }
            if (failure.httpCode < 0)
                return; // silence: the request stays unanswered until the client gives up
            replyProblem(socket, failure.httpCode, QStringLiteral("Injected failure"), QStringLiteral("failure injected by test control"));
            return;
        }
        const QJsonObject request = QJsonDocument::fromJson(body).object();
        const QString boxId = request.value("boxId").toString();
        const QString timestamp = request.value("timestamp").toString();
        // The signature field is standard base64 over the exact timestamp string.
        const QByteArray signature = QByteArray::fromBase64(request.value("signature").toString().toLatin1());
        const QString level = request.value("tokenAccessLevel").toString();
        record.insert("boxId", boxId);
        record.insert("timestamp", timestamp);
        record.insert("tokenAccessLevel", level);
        QString problem;
        const QDateTime time = QDateTime::fromString(timestamp, Qt::ISODateWithMs);
        QString expectedBox;
        int skew = 0;
        {
            // boxId and clockSkew are copied under the lock and used after it is released.
            std::lock_guard<std::mutex> lock(m_state->mutex);
            expectedBox = m_state->boxId;
            skew = m_state->clockSkew;
        }
        // Checks run in order, and the first failure is the reported reason: box id (an empty
        // configured boxId accepts any non-empty id), timestamp within clockSkew seconds either
        // side of now, signature, then access level "Player" in any case. With clockSkew 30, a
        // timestamp 45 seconds old is rejected.
        if (boxId.isEmpty() || (!expectedBox.isEmpty() && boxId != expectedBox))
            problem = QStringLiteral("unknown box");
        else if (!time.isValid() || qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) > skew)
            problem = QStringLiteral("timestamp not valid or outside the allowed window");
        else if (!m_state->verifySignature(timestamp.toUtf8(), signature))
            problem = QStringLiteral("signature does not verify");
        else if (level.compare(QLatin1String("Player"), Qt::CaseInsensitive) != 0)
            problem = QStringLiteral("access level not granted");
        if (!problem.isEmpty()) {
            record.insert("code", 401);
            record.insert("reason", problem);
            m_state->record(record);
            replyProblem(socket, 401, QStringLiteral("Unauthorized"), problem);
            return;
        }
        const QByteArray token = m_state->issueToken(boxId);
        record.insert("code", 200);
        m_state->record(record);
        // The token is sent as a JSON string, in double quotes.
        reply(socket, 200, '"' + token + '"');
        return;
    }

    const QByteArray discoveryPrefix = kApiPrefix + "ServiceDiscovery/";
    if (method == "GET" && path.startsWith(discoveryPrefix)) {
        // The service name is the percent-decoded rest of the path.
        const QString name = QUrl::fromPercentEncoding(path.mid(discoveryPrefix.size()));
        QJsonObject record{{"event", "discovery"}, {"name", name}};
        const QByteArray authorization = headers.value("authorization");
        // Discovery checks the bearer token on its own, whatever auth-check is set to.
        const bool authorized = authorization.startsWith("Bearer ") && m_state->tokenValid(authorization.mid(7));
        record.insert("authorized", authorized);
        Failure failure;
        // As for auth, an injected failure takes precedence over the authorization result.
        if (m_state->takeFailure("discovery", failure)) {
            record.insert("code", failure.httpCode);
            record.insert("injected", true);
            m_state->record(record);
            if (failure.httpCode == 0) {
                socket->abort();
                return;
            }
            if (failure.httpCode < 0)
                return; // silence: the request stays unanswered until the client gives up
            replyProblem(socket, failure.httpCode, QStringLiteral("Injected failure"),
                         QStringLiteral("failure injected by test control"));
            return;
        }
        if (!authorized) {
            record.insert("code", 401);
            m_state->record(record);
            replyProblem(socket, 401, QStringLiteral("Unauthorized"), QStringLiteral("bearer token missing or not valid"));
            return;
        }
        // Only the name Fenk is known; any other name gets 404.
        if (name != QLatin1String("Fenk")) {
            record.insert("code", 404);
            m_state->record(record);
            replyProblem(socket, 404, QStringLiteral("Not Found"), QStringLiteral("no service named %1").arg(name));
            return;
        }
        QString endpoint;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            // Without an override, the endpoint points at this server's gRPC port on the loopback
            // host.
            endpoint = m_state->discoveryEndpointSet ? m_state->discoveryEndpoint
                                                     : QStringLiteral("http://127.0.0.1:%1").arg(m_state->grpcPort);
        }
        record.insert("code", 200);
        record.insert("endpoint", endpoint);
        m_state->record(record);
        reply(socket, 200, QJsonDocument(QJsonObject{{"name", name}, {"endpoint", endpoint}}).toJson(QJsonDocument::Compact));
        return;
    }

    // Any other method or path gets 404, with the path as detail.
    replyProblem(socket, 404, QStringLiteral("Not Found"), QString::fromUtf8(path));
}
