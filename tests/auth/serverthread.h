#pragma once
// The HTTP test server on a thread of its own, so that a test may block its
// own thread (as the bearer flow does) while the server answers.

#include <QMetaObject>
#include <QThread>

#include "vqhttptestserver.h"

class ServerThread
{
public:
    ServerThread()
    {
        m_thread.setObjectName(QStringLiteral("httpserver"));
        m_thread.start();
        m_server = new VqHttpTestServer;
        m_server->moveToThread(&m_thread);
    }
    ~ServerThread()
    {
        run([this]() { m_server->deleteLater(); });
        m_thread.quit();
        m_thread.wait();
    }

    bool listen()
    {
        bool ok = false;
        run([&]() { ok = m_server->listen(); });
        return ok;
    }
    bool listenTls(const QSslCertificate &certificate, const QSslKey &key)
    {
        bool ok = false;
        run([&]() { ok = m_server->listenTls(certificate, key); });
        return ok;
    }
    QUrl url(const QString &path = QString())
    {
        QUrl result;
        run([&]() { result = m_server->url(path); });
        return result;
    }
    void enqueue(const VqHttpTestServer::Answer &answer)
    {
        run([&]() { m_server->enqueue(answer); });
    }
    // The handler runs on the server's thread.
    void setHandler(std::function<VqHttpTestServer::Answer(const VqHttpTestServer::Request &)> handler)
    {
        run([&]() { m_server->setHandler(handler); });
    }
    QList<VqHttpTestServer::Request> requests()
    {
        QList<VqHttpTestServer::Request> result;
        run([&]() { result = m_server->requests(); });
        return result;
    }

    template<typename F>
    void run(F f)
    {
        QMetaObject::invokeMethod(m_server, f, Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    VqHttpTestServer *m_server = nullptr;
};
