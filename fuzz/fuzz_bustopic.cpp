// Bus topics and topic filters as they arrive from the broker or from a
// plugin's subscription: parsed, written back and matched with wildcards.
// Input: "<filter>\n<topic>" (without a newline both are the same text).

#include "fuzzsupport.h"

#include "pluginipc/vqipctopic.h"

#include <vector>

using vq::pluginIpc::VqIpcTopic;

namespace {

// What a filter means, written plainly: '+' stands for any run of characters
// without the separator, '#' for any run of characters, everything else for
// itself.
bool globMatches(const QString &filter, const QString &topic)
{
    const qsizetype n = filter.size();
    const qsizetype m = topic.size();
    // row[j]: the filter's first i characters match the topic's first j.
    std::vector<char> row(size_t(m + 1), 0), next(size_t(m + 1), 0);
    row[0] = 1;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar f = filter.at(i);
        std::fill(next.begin(), next.end(), 0);
        for (qsizetype j = 0; j <= m; ++j) {
            if (f == u'#' || f == u'+') {
                // Either the wildcard takes nothing more, or one more character.
                next[size_t(j)] = row[size_t(j)]
                                  || (j > 0 && next[size_t(j - 1)] && (f == u'#' || topic.at(j - 1) != u'/'));
            } else {
                next[size_t(j)] = j > 0 && row[size_t(j - 1)] && topic.at(j - 1) == f;
            }
        }
        row.swap(next);
    }
    return row[size_t(m)] != 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vqfuzz::quietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = vqfuzz::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QString filterText = QString::fromUtf8(newline < 0 ? input : input.left(newline));
    const QString topicText = QString::fromUtf8(newline < 0 ? input : input.mid(newline + 1));

    const VqIpcTopic filter = VqIpcTopic::fromString(filterText);
    const VqIpcTopic topic = VqIpcTopic::fromString(topicText);
    const bool matches = filter.matchesTopic(topicText);
    (void)filter.matchesResponseTopic(topicText);
    (void)filter.toSubscriptionString();
    (void)filter.toResponseSubscriptionString();
    (void)filter.containsWildcards();
    (void)(filter == topic);
    (void)(filter < topic);
    (void)(topic < filter);

    if (!filter.isValid())
        return 0;
    const QString written = filter.toString();
    const VqIpcTopic::TopicType type = filter.type();
    if (type == VqIpcTopic::State || type == VqIpcTopic::Event || type == VqIpcTopic::Command) {
        // A topic of these kinds is written as it was read.
        vqfuzz::check(VqIpcTopic::fromString(written) == filter, "topic changed on the way back", written.toUtf8());
    }
    const bool expected = !topicText.isEmpty() && globMatches(written, topicText);
    vqfuzz::check(matches == expected, expected ? "filter misses a topic it covers" : "filter takes a topic it does not cover",
                  (written + QStringLiteral(" <- ") + topicText).toUtf8());
    return 0;
}
