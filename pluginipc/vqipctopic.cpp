/*
 * Builds, parses, compares and matches bus topic strings: "vq", the tool name, the type word and
 * then each part, joined by the data's separator. Each setter stores its field and calls
 * recalcData. recalcData recomputes validity and, for a valid topic only, the topic string, the
 * response string of a command topic, and the wildcard patterns. Matching first compares the exact
 * string, and falls back to a linear wildcard walk only when pattern building found a + or #.
 */
#include "pluginipc/vqipctopic.h"

#include <QStringList>

#include <vector>

namespace vq {
namespace pluginIpc {

// Maps each type to its level word; Any maps to "#", which makes its type level a multi-level
// wildcard.
const QMap<VqIpcTopic::TopicType, QString> VqIpcTopicData::cTopicMap = {
    {VqIpcTopic::Invalid, QString()},
    {VqIpcTopic::Any, QStringLiteral("#")},
    {VqIpcTopic::State, QStringLiteral("state")},
    {VqIpcTopic::Event, QStringLiteral("event")},
    {VqIpcTopic::Command, QStringLiteral("command")},
    {VqIpcTopic::Response, QStringLiteral("response")},
};

void VqIpcTopicData::reevaluateValidity()
{
    // Relies on the order of TopicType. A valid topic needs a tool name, a type from Any to
    // Response, and at least one part unless the type is Any; for example ("screenplugin", State,
    // {}) is invalid.
    valid = !toolName.isEmpty() && type >= VqIpcTopic::Any && type <= VqIpcTopic::Response
            && (type == VqIpcTopic::Any || !parts.isEmpty());
}

QString VqIpcTopicData::getTopicString(VqIpcTopic::TopicType forType) const
{
    if (!valid)
        return QString();
    QStringList levels;
    levels.reserve(parts.size() + 3);
    // Parts are rendered through QVariant::toString, so the parts {"screen", 1} become the levels
    // screen and 1.
    levels << QStringLiteral("vq") << toolName << cTopicMap.value(forType);
    for (const QVariant &part : parts)
        levels << part.toString();
    return levels.join(separator);
}

void VqIpcTopicData::calcTopicString()
{
    // A Response topic renders with the command word, matching how matchesTopic treats it as a
    // Command.
    topicString = getTopicString(type == VqIpcTopic::Response ? VqIpcTopic::Command : type);
}

void VqIpcTopicData::calcResponseTopicString()
{
    // Only command topics get a response string; every other type clears it, so toResponseString
    // returns an empty string and matchesResponseTopic returns false for them.
    if (type == VqIpcTopic::Command)
        responseString = getTopicString(VqIpcTopic::Response);
    else
        responseString.clear();
}

namespace {

// The wildcards as they appear after escaping a whole topic, computed once.
const QString &escapedHash()
{
    static const QString s = QRegularExpression::escape(QStringLiteral("#"));
    return s;
}

const QString &escapedPlus()
{
    static const QString s = QRegularExpression::escape(QStringLiteral("+"));
    return s;
}

// Turns a topic string into an anchored pattern when it holds a wildcard;
// returns an empty pattern otherwise.
QRegularExpression wildcardPattern(const QString &topic, QChar separator)
{
    QString escaped = QRegularExpression::escape(topic);
    // No wildcard gives an empty pattern, which the callers use as the flag for a literal topic.
    if (!escaped.contains(escapedPlus()) && !escaped.contains(escapedHash()))
        return QRegularExpression(QString());
    // '#' becomes .* and '+' becomes a run of characters other than the separator.
    escaped.replace(escapedHash(), QStringLiteral(".*"));
    escaped.replace(escapedPlus(),
                    QStringLiteral("[^") + QRegularExpression::escape(QString(separator))
                        + QStringLiteral("]*"));
    // Anchored at both ends of the whole text, and '#' covers every character:
    // a topic may hold line breaks.
    return QRegularExpression(QRegularExpression::anchoredPattern(escaped),
                              QRegularExpression::DotMatchesEverythingOption);
}

// Whether a topic string with wildcards covers a topic: '+' stands for any
// run of characters without the separator, '#' for any run of characters,
// anything else for itself. Walks the filter once per character of the topic
// (a backtracking pattern match would take exponential time on filters with
// many wildcards, and part of a filter can come from the server).
bool wildcardMatches(const QString &filter, const QString &topic, QChar separator)
{
    const qsizetype n = filter.size();
    // reached[i]: the topic read so far can end just before filter position i.
    std::vector<char> reached(size_t(n + 1), 0);
    std::vector<char> next(size_t(n + 1), 0);
    auto close = [&filter, n](std::vector<char> &states) {
        // A wildcard may also stand for nothing.
        for (qsizetype i = 0; i < n; ++i) {
            if (states[size_t(i)] && (filter.at(i) == u'+' || filter.at(i) == u'#'))
                states[size_t(i + 1)] = 1;
        }
    };
    // Before any character is read, position 0 is reachable, along with every position that
    // leading wildcards can skip to.
    reached[0] = 1;
    close(reached);
    for (const QChar c : topic) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (qsizetype i = 0; i < n; ++i) {
            if (!reached[size_t(i)])
                continue;
            const QChar f = filter.at(i);
            // A wildcard stays on its own position after taking a character, while a plain filter
            // character must equal the topic character to advance; '+' never takes the separator.
            if (f == u'#' || (f == u'+' && c != separator)) {
                next[size_t(i)] = 1; // the wildcard takes this character and may take more
                any = true;
            } else if (f == c && f != u'+') {
                next[size_t(i + 1)] = 1;
                any = true;
            }
        }
        // Stops early once no position survives.
        if (!any)
            return false;
        close(next);
        reached.swap(next);
    }
    // Matches only if the whole filter is consumed. For filter "a+b": "axxb" ends with position 3
    // set and matches, while "axx" ends with only positions 1 and 2 set and does not.
    return reached[size_t(n)] != 0;
}

} // namespace

void VqIpcTopicData::calcTopicRegex()
{
    // Both patterns are reset first, so a topic that has lost its wildcards does not keep the old
    // patterns.
    topicPattern = QRegularExpression(QString());
    responsePattern = QRegularExpression(QString());
    topicPattern = wildcardPattern(topicString, separator);
    // The response pattern is built only when the topic itself has wildcards; containsWildcards
    // reads topicPattern alone.
    if (!topicPattern.pattern().isEmpty())
        responsePattern = wildcardPattern(responseString, separator);
}

void VqIpcTopicData::recalcData()
{
    reevaluateValidity();
    if (!valid)
        return;
    calcTopicString();
    calcResponseTopicString();
    calcTopicRegex();
}

bool VqIpcTopicData::matchesTopicString(const QString &s, VqIpcTopic::TopicType forType) const
{
    if (s.isEmpty())
        return false;
    const bool response = forType == VqIpcTopic::Response;
    const QString &str = response ? responseString : topicString;
    const QRegularExpression &pattern = response ? responsePattern : topicPattern;
    // Exact equality settles the common case; the pattern serves only as a has-wildcards flag, and
    // wildcardMatches does the actual matching.
    if (s.size() == str.size() && s == str)
        return true;
    if (pattern.pattern().isEmpty())
        return false;
    return wildcardMatches(str, s, separator);
}

QString VqIpcTopicData::cutAfterMultiWildcard(const QString &s)
{
    // Keeps everything up to and including the first '#'; for example "ab#cd" becomes "ab#".
    const qsizetype pos = s.indexOf(QLatin1Char('#'));
    if (pos < 0)
        return s;
    return s.left(pos + 1);
}

VqIpcTopic::VqIpcTopic()
    : d(new VqIpcTopicData)
{
}

VqIpcTopic::VqIpcTopic(const QString &toolName, TopicType type, std::initializer_list<QVariant> parts)
    : d(new VqIpcTopicData)
{
    d->toolName = toolName;
    d->type = type;
    d->parts = QList<QVariant>(parts);
    d->recalcData();
}

VqIpcTopic::VqIpcTopic(const VqIpcTopic &other) = default;
VqIpcTopic &VqIpcTopic::operator=(const VqIpcTopic &other) = default;
VqIpcTopic::~VqIpcTopic() = default;

VqIpcTopic VqIpcTopic::fromString(const QString &topic)
{
    VqIpcTopic result;
    const QStringList pieces = topic.split(result.d->separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    // At least four pieces are needed: "vq", the tool, the type and one part. Anything shorter
    // returns a default-constructed topic.
    if (pieces.size() <= 3 || pieces.at(0) != QLatin1String("vq"))
        return result;
    result.setToolName(pieces.at(1));
    TopicType type = Invalid;
    // Skips the Invalid entry; a word with no match leaves the type Invalid, which fails the
    // validity check.
    for (auto it = VqIpcTopicData::cTopicMap.cbegin(); it != VqIpcTopicData::cTopicMap.cend(); ++it) {
        if (it.key() != Invalid && it.value() == pieces.at(2)) {
            type = it.key();
            break;
        }
    }
    result.setType(type);
    QList<QVariant> parts;
    parts.reserve(pieces.size() - 3);
    for (qsizetype i = 3; i < pieces.size(); ++i)
        parts << QVariant(pieces.at(i));
    // Validity and the strings are complete only after this last setter, because the earlier
    // setters ran with no parts.
    result.setTopicParts(parts);
    return result;
}

VqIpcTopic::TopicType VqIpcTopic::type() const { return d->type; }
QString VqIpcTopic::toolName() const { return d->toolName; }
QList<QVariant> VqIpcTopic::topicParts() const { return d->parts; }
bool VqIpcTopic::isValid() const { return d->valid; }
QString VqIpcTopic::toString() const { return d->topicString; }
QString VqIpcTopic::toResponseString() const { return d->responseString; }

QString VqIpcTopic::toSubscriptionString() const
{
    return VqIpcTopicData::cutAfterMultiWildcard(d->topicString);
}

QString VqIpcTopic::toResponseSubscriptionString() const
{
    return VqIpcTopicData::cutAfterMultiWildcard(d->responseString);
}

bool VqIpcTopic::containsWildcards() const { return !d->topicPattern.pattern().isEmpty(); }

bool VqIpcTopic::matchesTopic(const QString &topic) const
{
    // A Response topic matches as its command counterpart, in line with calcTopicString.
    return d->matchesTopicString(topic, d->type == Response ? Command : d->type);
}

bool VqIpcTopic::matchesResponseTopic(const QString &topic) const
{
    return d->matchesTopicString(topic, Response);
}

void VqIpcTopic::setType(TopicType type)
{
    d->type = type;
    d->recalcData();
}

void VqIpcTopic::setToolName(const QString &toolName)
{
    d->toolName = toolName;
    d->recalcData();
}

void VqIpcTopic::setTopicParts(const QList<QVariant> &parts)
{
    d->parts = parts;
    d->recalcData();
}

// Unlike the list overload, this one appends to the existing parts instead of replacing them.
void VqIpcTopic::setTopicParts(const std::initializer_list<QVariant> &parts)
{
    for (const QVariant &part : parts)
        d->parts.append(part);
    d->recalcData();
}

bool VqIpcTopic::operator==(const VqIpcTopic &other) const
{
    // Equality looks only at the tool name, type and parts.
    return d->toolName == other.d->toolName && d->type == other.d->type
           && d->parts == other.d->parts;
}

bool VqIpcTopic::operator!=(const VqIpcTopic &other) const { return !(*this == other); }

bool VqIpcTopic::operator<(const VqIpcTopic &other) const
{
    // Orders by type, then tool name, then part count, then each part's string form; for example,
    // with the same type and tool, a topic with one part sorts before any topic with two.
    if (d->type != other.d->type)
        return d->type < other.d->type;
    const int byName = QString::compare(d->toolName, other.d->toolName, Qt::CaseSensitive);
    if (byName != 0)
        return byName < 0;
    if (d->parts.size() != other.d->parts.size())
        return d->parts.size() < other.d->parts.size();
    for (qsizetype i = 0; i < d->parts.size(); ++i) {
        const int c = QString::compare(d->parts.at(i).toString(), other.d->parts.at(i).toString(),
                                       Qt::CaseSensitive);
        if (c != 0)
            return c < 0;
    }
    return false;
}

} // namespace pluginIpc
} // namespace vq
