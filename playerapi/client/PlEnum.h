#pragma once
// Base of the Player API enumeration models. A plain PlEnum keeps a raw text;
// generated enumerations override every virtual operation and keep a number.

#include <QJsonValue>
#include <QString>

namespace PlayerAPI {

class PlEnum
{
public:
    PlEnum() = default;
    PlEnum(const PlEnum &) = default;
    PlEnum(PlEnum &&) noexcept = default;
    PlEnum &operator=(const PlEnum &) = default;
    PlEnum &operator=(PlEnum &&) noexcept = default;
    virtual ~PlEnum() = default;

    virtual QJsonValue asJsonValue() const { return QJsonValue(jstr); }
    virtual QString asJson() const { return jstr; }
    virtual void fromJson(const QString &json) { jstr = json; }
    virtual void fromJsonValue(const QJsonValue &json) { jstr = json.toString(); }
    virtual bool isSet() const { return false; }
    virtual bool isValid() const { return true; }

private:
    QString jstr;
};

// Index (1..count) of the first word that equals text, ignoring letter case,
// bare or enclosed in double quotes, tried word by word; 0 when none does.
int plMatchEnumWord(const QString &text, const char *const *words, int count);

} // namespace PlayerAPI
