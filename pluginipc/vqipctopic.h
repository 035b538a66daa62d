/*
 * Describes a place on the local message bus as a tool name, a topic type and a list of parts, and
 * converts it to and from its string form, its response form and subscription patterns, and
 * matches incoming topic strings against it. VqIpcTopic is a value type whose fields live in an
 * implicitly shared VqIpcTopicData, so copies share one data block until one of them is changed.
 * The data block keeps the fields together with the derived topic and response strings and the
 * regular expressions used for matching.
 */
#pragma once
// A place on the local message bus: vq/<tool>/<type word>/<part>/<part>/...

#include <QChar>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QRegularExpression>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QVariant>

#include <initializer_list>

namespace vq {
namespace pluginIpc {

class VqIpcTopicData;

class VqIpcTopic
{
public:
    // Fixed integer values; Invalid is the type a default data block starts with.
    enum TopicType : int {
        Invalid = -1,
        Any = 0,
        State = 1,
        Event = 2,
        Command = 3,
        Response = 4,
    };

    VqIpcTopic();
    VqIpcTopic(const QString &toolName, TopicType type, std::initializer_list<QVariant> parts);
    VqIpcTopic(const VqIpcTopic &other);
    VqIpcTopic &operator=(const VqIpcTopic &other);
    virtual ~VqIpcTopic();

    static VqIpcTopic fromString(const QString &topic);

    TopicType type() const;
    QString toolName() const;
    QList<QVariant> topicParts() const;
    bool isValid() const;

    QString toString() const;
    QString toResponseString() const;
    QString toSubscriptionString() const;
    QString toResponseSubscriptionString() const;

    bool containsWildcards() const;
    bool matchesTopic(const QString &topic) const;
    bool matchesResponseTopic(const QString &topic) const;

    void setType(TopicType type);
    void setToolName(const QString &toolName);
    // Replaces the parts.
    void setTopicParts(const QList<QVariant> &parts);
    // Appends the given parts to the parts the topic already has.
    void setTopicParts(const std::initializer_list<QVariant> &parts);

    bool operator==(const VqIpcTopic &other) const;
    bool operator!=(const VqIpcTopic &other) const;
    bool operator<(const VqIpcTopic &other) const;

private:
    // QSharedDataPointer detaches on non-const access, so a setter on one copy leaves the other
    // copies untouched.
    QSharedDataPointer<VqIpcTopicData> d;
};

// Holds the fields and the texts and patterns derived from them; only VqIpcTopic reaches it,
// through d.
class VqIpcTopicData : public QSharedData
{
public:
    // The type words, one row per topic type.
    static const QMap<VqIpcTopic::TopicType, QString> cTopicMap;

    bool valid = false;
    QString toolName;
    VqIpcTopic::TopicType type = VqIpcTopic::Invalid;
    QList<QVariant> parts;
    QChar separator = QLatin1Char('/');
    QString topicString;
    QString responseString;
    // Both patterns start from an empty pattern text.
    QRegularExpression topicPattern{QString()};
    QRegularExpression responsePattern{QString()};

    void reevaluateValidity();
    QString getTopicString(VqIpcTopic::TopicType type) const;
    void calcTopicString();
    void calcResponseTopicString();
    void calcTopicRegex();
    void recalcData();
    bool matchesTopicString(const QString &s, VqIpcTopic::TopicType type) const;
    static QString cutAfterMultiWildcard(const QString &s);
};

} // namespace pluginIpc
} // namespace vq

// Lets a topic be stored in a QVariant.
Q_DECLARE_METATYPE(vq::pluginIpc::VqIpcTopic)
