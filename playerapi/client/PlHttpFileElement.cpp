/*
 * Reads and writes the local file whose path is in fileName, as raw bytes, UTF-8 text or a JSON
 * object; the other three fields are only carried along with it. loadFromFile and saveToFile set
 * all four fields in one call and then read or write, so the path they use is the one just passed
 * in.
 */
#include "PlHttpFileElement.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace PlayerAPI {

namespace {

// Any failure to find or open the file yields an empty array, so callers cannot tell a missing
// file from an empty one.
QByteArray readLocalFile(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        qDebug() << "Error opening file " << path;
        return QByteArray();
    }
    return file.readAll();
}

// An existing file is removed before opening, and true is returned once the file opens for
// writing.
bool writeLocalFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.exists())
        file.remove();
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "Error creating file " << path;
        return false;
    }
    file.write(bytes);
    file.close();
    return true;
}

} // namespace

void PlHttpFileElement::setVariableName(const QString &name) { variableName = name; }
void PlHttpFileElement::setFileName(const QString &name) { fileName = name; }
void PlHttpFileElement::setRequestFileName(const QString &name) { requestFileName = name; }
void PlHttpFileElement::setMimeType(const QString &mime) { mimeType = mime; }

// True when either fileName or requestFileName is non-empty.
bool PlHttpFileElement::isSet() const
{
    return !fileName.isEmpty() || !requestFileName.isEmpty();
}

QByteArray PlHttpFileElement::asByteArray() const
{
    return readLocalFile(fileName);
}

QString PlHttpFileElement::asJson() const
{
    return QString::fromUtf8(readLocalFile(fileName));
}

// Bytes from the first NUL onward are dropped before parsing, so {"a":1} followed by a NUL and
// junk parses as {"a":1}. An unreadable file, invalid JSON or a non-object top level yields an
// empty object.
QJsonValue PlHttpFileElement::asJsonValue() const
{
    QByteArray bytes = readLocalFile(fileName);
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QJsonDocument::fromJson(bytes).object();
}

bool PlHttpFileElement::fromByteArray(const QByteArray &bytes)
{
    return writeLocalFile(fileName, bytes);
}

bool PlHttpFileElement::fromStringValue(const QString &text)
{
    return writeLocalFile(fileName, text.toUtf8());
}

// A value that is not an object is written as an empty object, since toObject() returns one.
bool PlHttpFileElement::fromJsonValue(const QJsonValue &value)
{
    return writeLocalFile(fileName, QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented));
}

QByteArray PlHttpFileElement::loadFromFile(const QString &variable_name, const QString &local_filename,
                                           const QString &request_filename, const QString &mime)
{
    mimeType = mime;
    fileName = local_filename;
    variableName = variable_name;
    requestFileName = request_filename;
    return asByteArray();
}

bool PlHttpFileElement::saveToFile(const QString &variable_name, const QString &local_filename,
                                   const QString &request_filename, const QString &mime,
                                   const QByteArray &bytes)
{
    mimeType = mime;
    fileName = local_filename;
    variableName = variable_name;
    requestFileName = request_filename;
    return fromByteArray(bytes);
}

} // namespace PlayerAPI
