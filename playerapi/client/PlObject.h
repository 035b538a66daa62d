#pragma once
// Base of the Player API object models. A plain PlObject carries a free-form
// JSON object; generated models override every virtual operation with their
// own fields and never touch the raw object.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace PlayerAPI {

class PlObject
{
public:
    PlObject() = default;
    PlObject(const PlObject &) = default;
    PlObject(PlObject &&) noexcept = default;
    PlObject &operator=(const PlObject &) = default;
    PlObject &operator=(PlObject &&) noexcept = default;
    virtual ~PlObject() = default;

    virtual QJsonObject asJsonObject() const { return jsonObject; }
    virtual QString asJson() const
    {
        return QString::fromUtf8(QJsonDocument(jsonObject).toJson(QJsonDocument::Compact));
    }
    virtual void fromJson(const QString &json);
    virtual void fromJsonObject(const QJsonObject &json) { jsonObject = json; }
    virtual bool isSet() const { return false; }
    virtual bool isValid() const { return true; }

private:
    QJsonObject jsonObject;
};

// The JSON object of a text: the UTF-8 bytes up to the first NUL parsed as a
// document; parse errors give an empty object, as does a top level that is no
// object.
QJsonObject plParseJsonObject(const QString &json);

} // namespace PlayerAPI
