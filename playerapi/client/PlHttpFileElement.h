#pragma once
// A file of the box bound to one part of a Player API exchange: an upload
// part of a multipart request, or an attachment answer saved by the request
// worker. All reading and writing goes to the local path fileName.

#include <QByteArray>
#include <QJsonValue>
#include <QMetaType>
#include <QString>

namespace PlayerAPI {

class PlHttpFileElement
{
public:
    QString variableName;    // the form field ("name" attribute)
    QString fileName;        // local path on the box
    QString requestFileName; // file name announced to or received from the peer
    QString mimeType;        // empty for none

    void setVariableName(const QString &name);
    void setFileName(const QString &name);
    void setRequestFileName(const QString &name);
    void setMimeType(const QString &mime);

    bool isSet() const;

    QByteArray asByteArray() const;
    QString asJson() const;
    QJsonValue asJsonValue() const;

    bool fromByteArray(const QByteArray &bytes);
    bool fromStringValue(const QString &text);
    bool fromJsonValue(const QJsonValue &value);

    QByteArray loadFromFile(const QString &variable_name, const QString &local_filename,
                            const QString &request_filename, const QString &mime);
    bool saveToFile(const QString &variable_name, const QString &local_filename,
                    const QString &request_filename, const QString &mime, const QByteArray &bytes);
};

} // namespace PlayerAPI

Q_DECLARE_METATYPE(PlayerAPI::PlHttpFileElement)
