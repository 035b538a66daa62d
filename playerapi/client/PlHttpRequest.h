#pragma once
// One HTTP exchange of the Player API client.
//
// PlHttpRequestInput describes a request (URL, verb, variables, headers, file
// parts, body); PlHttpRequestWorker sends it on a QNetworkAccessManager,
// optionally bounded by a single-shot time-out, keeps status, error, headers
// and body of the answer, hands the body to the virtual
// process_individual_response() and then emits on_execution_finished once.
// Every operation's result class derives from the worker. A worker runs in
// the thread that calls execute(); it takes no lock.
//
// Answers: a 2xx answer marked "Content-Disposition: attachment" is saved
// into the download directory set with setWorkingDirectory(), by default the
// process's current directory when the worker was built. It is written to a
// QSaveFile as its bytes arrive (inflated on the way when gzip or deflate
// encoded, up to maxInflatedSize()) and committed only when the exchange ends
// without error: the body is never held whole, and a failed or cut-off
// download leaves no file and never replaces an existing one. An answer with
// any other Content-Disposition (such as inline) leaves its body unread. An
// answer without one, or an attachment answer that is not 2xx, keeps its body
// in `response` when it has a Content-Type; gzip and deflate bodies are
// inflated up to maxInflatedSize(). Redirects are not followed: a 3xx reaches
// the result as it is.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <memory>

#include "PlHttpFileElement.h"

class QSaveFile;

namespace PlayerAPI {

enum PlHttpRequestVarLayout {
    NOT_SET = 0,
    ADDRESS = 1,     // variables go into the URL query
    URL_ENCODED = 2, // variables form an application/x-www-form-urlencoded body
    MULTIPART = 3    // variables and files form a multipart/form-data body
};

class PlHttpRequestInput
{
public:
    PlHttpRequestInput();
    PlHttpRequestInput(const QString &url, const QString &http_method);

    void initialize();
    void add_var(const QString &key, const QString &value);
    void add_file(const QString &variable_name, const QString &local_filename,
                  const QString &request_filename, const QString &mime_type);

    QString url;
    QString http_method;
    PlHttpRequestVarLayout var_layout = NOT_SET;
    QMap<QString, QString> vars;
    QMap<QString, QString> headers;
    QList<PlHttpFileElement> files;
    QByteArray request_body;
};

class PlHttpRequestWorker : public QObject
{
    Q_OBJECT

public:
    enum PlCompressionType { Zlib = 0, Gzip = 1 };

    explicit PlHttpRequestWorker(QObject *parent = nullptr, QNetworkAccessManager *manager = nullptr);
    ~PlHttpRequestWorker() override;

    // Outcome, read directly by the result classes.
    QByteArray response;
    QNetworkReply::NetworkError error_type = QNetworkReply::NoError;
    QString error_str;

    // Applied to every request when set; nothing in the client sets it.
    static QSslConfiguration *sslDefaultConfiguration;

    void setTimeOut(int ms);
    void setWorkingDirectory(const QString &path);
    QString workingDirectoryPath() const;
    void setResponseCompressionEnabled(bool enable);
    void setRequestCompressionEnabled(bool enable);

    // Largest inflated size of a gzip or deflate answer (256 MiB).
    static constexpr qint64 DefaultMaxInflatedSize = qint64(256) * 1024 * 1024;
    void setMaxInflatedSize(qint64 bytes);
    qint64 maxInflatedSize() const;

    void execute(PlHttpRequestInput *input);

    int getHttpResponseCode() const;
    bool isValid() const;
    bool isFinished() const;
    QMap<QString, QString> getResponseHeaders() const;
    PlHttpFileElement getHttpFileElement(const QString &name = QString());

    static QByteArray compress(const QByteArray &input, int level, PlCompressionType type);
    // Inflated bytes of a gzip or zlib stream; empty for anything else, for a
    // damaged stream and past the default size cap.
    static QByteArray decompress(const QByteArray &input);
    // The same with an explicit cap; false for a damaged, unknown or too large stream.
    static bool inflate(const QByteArray &input, qint64 maxSize, QByteArray *output);

    // How the headers of an answer are read. The file name an attachment is
    // saved under: the bare name of the Content-Disposition "filename" value,
    // empty when none fits inside the download directory.
    static QString attachmentFileName(const QString &disposition);
    // The media type of a Content-Type value ("text/plain" of "text/plain; charset=utf-8").
    static QString mediaType(const QString &contentType);
    // The codings of a Content-Encoding value, trimmed and in lower case.
    static QStringList contentCodings(const QString &encoding);

    QString http_attribute_encode(QString attribute_name, QString input) const;

    virtual void process_individual_response();

Q_SIGNALS:
    void on_execution_finished(PlayerAPI::PlHttpRequestWorker *worker);

protected:
    void process_response();

private:
    struct Download;

    void on_reply_finished();
    void on_reply_timeout();
    void on_reply_ready_read();
    QByteArray buildMultipart(PlHttpRequestInput *input, const QString &boundary);
    void startDownload(QNetworkReply *source);
    void writeDownload(const QByteArray &bytes);
    void finishDownload();
    void fail(QNetworkReply::NetworkError error, const QString &text);

    QNetworkAccessManager *manager = nullptr;
    QMap<QString, QString> responseHeaders;
    QMap<QString, PlHttpFileElement> attachments;
    QPointer<QNetworkReply> reply;
    QString workingDirectory;
    QTimer *replyTimer = nullptr;
    bool responseCompressionEnabled = false;
    bool requestCompressionEnabled = false;
    int httpResponseCode = -1;
    qint64 maxInflated = DefaultMaxInflatedSize;
    QRandomGenerator boundaryGenerator;
    // Whether the answer's headers have been looked at, and the attachment
    // being saved when they made it a download.
    bool bodyDecided = false;
    std::unique_ptr<Download> download;
};

} // namespace PlayerAPI
