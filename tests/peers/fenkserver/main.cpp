// fenk-test-server: a stand-in for the server side of the box, on loopback.
//
// It serves the messaging service fenk.v1.Fenk (Ping, Listen, Commit, Publish,
// PublishStream; plain HTTP/2, no TLS) and, over HTTP/1.1, the two Player API
// operations the broker service calls:
//   POST /xw2/webservices/playerapi/api/v1.5/Authentication/authenticateByClientVerification
//   GET  /xw2/webservices/playerapi/api/v1.5/ServiceDiscovery/{name}
// The client verification must be signed (RSA PKCS#1 v1.5, SHA-512, over the
// UTF-8 timestamp text) with the box key whose public half is given; the answer
// is a JWT with "exp". Every gRPC call must carry exactly one "authorization"
// entry "Bearer <token>" with a token this process issued and that has not
// expired, else it ends UNAUTHENTICATED.
//
// Command line:
//   fenk-test-server --public-key <pem> [--grpc-port N] [--http-port N]
//                    [--box-id ID] [--record FILE] [--token-lifetime S]
//                    [--clock-skew S] [--no-auth-check] [--exit-on-stdin-eof]
// Ports default to 0 (any free port); the chosen ones are in the "ready" record.
// --public-key takes a public key PEM ("openssl rsa -in id_rsa.pem -pubout")
// or the private key file itself, of which only the public half is used.
//
// Control: one command per line on stdin, or lines in the body of
// POST /control on the HTTP port. Every command is answered by an "ack" record.
//   push <json>                         message for the Listen stream(s); kept
//                                       for the next Listen call when none is open
//   fail <method> <count> [code] [text] the next <count> calls fail; method is
//                                       ping|listen|commit|publish|publishstream
//                                       (gRPC code, number or name, default
//                                       UNAVAILABLE) or auth|discovery (HTTP
//                                       code, default 500; 0 drops the connection)
//   hold <method> on|off                commit|publish calls wait until "off"
//   break-listen [code]                 ends every open Listen call (default UNAVAILABLE)
//   break-publish-stream [code]         ends every open PublishStream call
//   discovery-endpoint <text>|default   endpoint text of the discovery answer
//   token-lifetime <seconds>            lifetime of tokens issued from now on
//   revoke-tokens                       every token issued so far becomes invalid
//   auth-check on|off                   checking of bearer tokens on gRPC calls
//   status                              ack carries listeners, streams, pending pushes
//   quit
// Records: one JSON object a line on stdout (and appended to --record), each
// with "event" and "time": ready, ack, auth, discovery, listen-open,
// listen-closed, delivered, held, commit, publish, ping, publish-stream-open,
// publish-stream-message, publish-stream-closed, stopped. README.md lists
// their fields.

#include "fenktestserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonObject>

#include <grpcpp/grpcpp.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption publicKeyOption("public-key", "Public key of the box (PEM).", "file");
    const QCommandLineOption grpcPortOption("grpc-port", "Port of the messaging service.", "port", "0");
    const QCommandLineOption httpPortOption("http-port", "Port of the Player API and control.", "port", "0");
    const QCommandLineOption boxIdOption("box-id", "The only box id accepted.", "id");
    const QCommandLineOption recordOption("record", "Also append the records to this file.", "file");
    const QCommandLineOption lifetimeOption("token-lifetime", "Token lifetime in seconds.", "seconds", "3600");
    const QCommandLineOption skewOption("clock-skew", "Allowed timestamp offset in seconds.", "seconds", "300");
    const QCommandLineOption noAuthOption("no-auth-check", "Accept gRPC calls without a valid token.");
    const QCommandLineOption eofOption("exit-on-stdin-eof", "Quit when stdin closes.");
    parser.addOptions({publicKeyOption, grpcPortOption, httpPortOption, boxIdOption, recordOption,
                       lifetimeOption, skewOption, noAuthOption, eofOption});
    parser.process(app);

    ServerState state;
    QString error;
    if (!parser.isSet(publicKeyOption) || !state.loadPublicKey(parser.value(publicKeyOption), &error)) {
        std::cerr << "fenk-test-server: " << (error.isEmpty() ? "--public-key is required" : error.toStdString())
                  << std::endl;
        return 2;
    }
    if (parser.isSet(recordOption) && !state.openRecordFile(parser.value(recordOption))) {
        std::cerr << "fenk-test-server: cannot open the record file" << std::endl;
        return 2;
    }
    state.boxId = parser.value(boxIdOption);
    state.tokenLifetime = parser.value(lifetimeOption).toInt();
    state.clockSkew = parser.value(skewOption).toInt();
    state.authCheck = !parser.isSet(noAuthOption);
    state.quitRequested = []() {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    };

    FenkServiceImpl service(&state);
    grpc::ServerBuilder builder;
    int grpcPort = 0;
    builder.AddListeningPort("127.0.0.1:" + parser.value(grpcPortOption).toStdString(),
                             grpc::InsecureServerCredentials(), &grpcPort);
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || grpcPort == 0) {
        std::cerr << "fenk-test-server: cannot listen on the gRPC port" << std::endl;
        return 1;
    }
    state.grpcPort = static_cast<quint16>(grpcPort);

    HttpFront http(&state);
    if (!http.listen(static_cast<quint16>(parser.value(httpPortOption).toUInt()))) {
        std::cerr << "fenk-test-server: cannot listen on the HTTP port" << std::endl;
        server->Shutdown();
        return 1;
    }

    const bool exitOnEof = parser.isSet(eofOption);
    std::thread stdinReader([&state, exitOnEof]() {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (QString::fromStdString(line).trimmed().isEmpty())
                continue;
            state.record(state.runCommand(QString::fromStdString(line)));
        }
        if (exitOnEof)
            state.quitRequested();
    });
    stdinReader.detach();

    state.record(QJsonObject{{"event", "ready"},
                             {"grpcPort", grpcPort},
                             {"httpPort", http.port()},
                             {"pid", QCoreApplication::applicationPid()}});

    const int result = app.exec();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.shuttingDown = true;
    }
    state.cv.notify_all();
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    state.record(QJsonObject{{"event", "stopped"}});
    // The stdin reader may still block in getline; end without unwinding it.
    std::fflush(stdout);
    std::_Exit(result);
}
