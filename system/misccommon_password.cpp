/*
 * Derives the daily password by hashing, with SHA-256, the built-in salt, the configured salt and
 * the date as yyyy-MM-dd. The 32 digest bytes form eight groups of four, and the byte sum of each
 * group, modulo the alphabet size, picks one character. The same day and salts give the same
 * password in every tool.
 */
#include "system/misccommon.h"

#include "config/boxsettings.h"
#include "config/commonpresets.h"
#include "vqbuildsettings.h"

#include <QCryptographicHash>

namespace {

// Both values are fixed at build time and must be the same in every tool.
constexpr char kBuiltInSalt[] = VQ_BUILD_DAILY_PASSWORD_SALT;
constexpr char kAlphabet[] = VQ_BUILD_DAILY_PASSWORD_ALPHABET;
constexpr int kAlphabetSize = int(sizeof(kAlphabet)) - 1;
static_assert(kAlphabetSize == 47, "the daily-password alphabet has 47 characters");
static_assert(sizeof(kBuiltInSalt) - 1 == 71, "the daily-password salt has 71 characters");

constexpr int kPasswordLength = 8;

} // namespace

QString MiscCommon::getDailyPassword(QDate day)
{
    // The box setting takes precedence; the common preset is read only when the box setting is
    // empty.
    QString configuredSalt = vq::BoxSettings().val(vq::BoxSettings::DailyPasswordSalt).toString();
    if (configuredSalt.isEmpty())
        configuredSalt = vq::CommonPresets().val(vq::CommonPresets::DailyPasswordSalt).toString();

    const QString text = QString::fromLatin1(kBuiltInSalt) + configuredSalt
        + day.toString(QStringLiteral("yyyy-MM-dd"));
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    if (digest.size() != kPasswordLength * 4)
        return QString();

    QString password;
    password.reserve(kPasswordLength);
    for (int group = 0; group < kPasswordLength; ++group) {
        int sum = 0;
        // Example: group bytes 10, 20, 30 and 40 sum to 100, and 100 % 47 is 6, so the seventh
        // alphabet character is appended. A sum lies between 0 and 1020.
        for (int i = 0; i < 4; ++i)
            sum += static_cast<unsigned char>(digest.at(group * 4 + i));
        password.append(QLatin1Char(kAlphabet[sum % kAlphabetSize]));
    }
    return password;
}
