#pragma once
// A server URL template whose "{name}" placeholders are filled from named
// server variables.

#include <QMap>
#include <QString>
#include <QUrl>

#include <stdexcept>

#include "PlServerVariable.h"

namespace PlayerAPI {

class PlServerConfiguration
{
public:
    PlServerConfiguration() = default;
    PlServerConfiguration(const QUrl &url, const QString &description,
                          const QMap<QString, PlServerVariable> &variables)
        : description(description), variables(variables), url(url)
    {
    }

    // The template's text with every variable filled in, in name order.
    // QUrl keeps braces of a path percent-encoded; they are turned back into
    // braces first so that "{name}" placeholders are found as written.
    // Throws std::runtime_error when a variable with a non-empty allowed set
    // holds a value outside it (also when no placeholder names it).
    QString URL() const
    {
        QString text = url.toString();
        text.replace(QLatin1String("%7B"), QLatin1String("{"), Qt::CaseInsensitive);
        text.replace(QLatin1String("%7D"), QLatin1String("}"), Qt::CaseInsensitive);
        for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
            const PlServerVariable &variable = it.value();
            if (!variable.allowedValues.isEmpty() && !variable.allowedValues.contains(variable.value)) {
                throw std::runtime_error(QStringLiteral("The variable %1 in the server URL has invalid value %2.")
                                             .arg(it.key(), variable.value)
                                             .toStdString());
            }
            text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), variable.value);
        }
        return text;
    }

    QString description;
    QMap<QString, PlServerVariable> variables;
    QUrl url;
};

} // namespace PlayerAPI
