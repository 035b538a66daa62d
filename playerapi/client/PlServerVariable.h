#pragma once
// One "{name}" variable of a server URL template.

#include <QSet>
#include <QString>

namespace PlayerAPI {

class PlServerVariable
{
public:
    PlServerVariable() = default;
    PlServerVariable(const QString &description, const QString &defaultValue,
                     const QSet<QString> &allowedValues)
        : value(defaultValue), description(description), allowedValues(allowedValues)
    {
    }

    QString value;               // put into the URL (the default unless changed)
    QString description;
    QSet<QString> allowedValues; // empty: any value is allowed
};

} // namespace PlayerAPI
