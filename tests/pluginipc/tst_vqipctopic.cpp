// Bus topics: rendering, validity, wildcard matching, parsing and ordering.

#include "pluginipc/vqipctopic.h"

#include "vqtest.h"

using vq::pluginIpc::VqIpcTopic;

// Lets TopicType be used as a QTest data column.
Q_DECLARE_METATYPE(VqIpcTopic::TopicType)

namespace {

// A QVariantList passed to setTopicParts replaces the parts (see appendingParts). The result
// therefore holds exactly parts, and every string is derived by the setter, not the constructor.
VqIpcTopic makeTopic(const QString &tool, VqIpcTopic::TopicType type, const QVariantList &parts)
{
    VqIpcTopic topic(tool, type, {});
    topic.setTopicParts(parts);
    return topic;
}

} // namespace

class TestVqIpcTopic : public QObject
{
    Q_OBJECT

private slots:
    // Only Command topics get response strings; every other type leaves both response columns
    // empty. A number part renders as its text. Invalid topics render every string empty.
    void rendering_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<VqIpcTopic::TopicType>("type");
        QTest::addColumn<QVariantList>("parts");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("subscription");
        QTest::addColumn<QString>("responseSubscription");
        QTest::addColumn<bool>("wildcards");

        QTest::newRow("state with number part")
            << "screenplugin" << VqIpcTopic::State << QVariantList{"screen", 1, "currentState"} << true
            << "vq/screenplugin/state/screen/1/currentState" << "" << "vq/screenplugin/state/screen/1/currentState"
            << "" << false;
        QTest::newRow("any without parts") << "fenk" << VqIpcTopic::Any << QVariantList{} << true << "vq/fenk/#"
                                           << "" << "vq/fenk/#" << "" << true;
        // toString keeps the part after "#" ("vq/fenk/#/x"), but the subscription string stops at
        // "vq/fenk/#".
        QTest::newRow("any with part") << "fenk" << VqIpcTopic::Any << QVariantList{"x"} << true << "vq/fenk/#/x"
                                       << "" << "vq/fenk/#" << "" << true;
        QTest::newRow("command with wildcard")
            << "fenk" << VqIpcTopic::Command << QVariantList{"message", "#"} << true << "vq/fenk/command/message/#"
            << "vq/fenk/response/message/#" << "vq/fenk/command/message/#" << "vq/fenk/response/message/#" << true;
        QTest::newRow("command plain") << "a" << VqIpcTopic::Command << QVariantList{"b"} << true << "vq/a/command/b"
                                       << "vq/a/response/b" << "vq/a/command/b" << "vq/a/response/b" << false;
        // A Response topic renders with the word "command" and has no response string of its own.
        QTest::newRow("response renders as command")
            << "t" << VqIpcTopic::Response << QVariantList{"a"} << true << "vq/t/command/a" << "" << "vq/t/command/a"
            << "" << false;
        QTest::newRow("event") << "t" << VqIpcTopic::Event << QVariantList{"e"} << true << "vq/t/event/e" << ""
                               << "vq/t/event/e" << "" << false;
        QTest::newRow("one-level wildcard") << "t" << VqIpcTopic::State << QVariantList{"+", "x"} << true
                                            << "vq/t/state/+/x" << "" << "vq/t/state/+/x" << "" << true;
        // Each of these is invalid for one reason: no parts, an empty tool, the Invalid type, or
        // the value 5.
        QTest::newRow("state without parts") << "t" << VqIpcTopic::State << QVariantList{} << false << "" << ""
                                             << "" << "" << false;
        QTest::newRow("empty tool") << "" << VqIpcTopic::State << QVariantList{"a"} << false << "" << "" << ""
                                    << "" << false;
        QTest::newRow("invalid type") << "t" << VqIpcTopic::Invalid << QVariantList{"a"} << false << "" << ""
                                      << "" << "" << false;
        QTest::newRow("type out of range") << "t" << VqIpcTopic::TopicType(5) << QVariantList{"a"} << false << ""
                                           << "" << "" << "" << false;
    }

    // The getters return the inputs unchanged even for invalid topics; for example, type 5 reads
    // back as 5.
    void rendering()
    {
        QFETCH(QString, tool);
        QFETCH(VqIpcTopic::TopicType, type);
        QFETCH(QVariantList, parts);
        const VqIpcTopic topic = makeTopic(tool, type, parts);
        QTEST(topic.isValid(), "valid");
        QTEST(topic.toString(), "topic");
        QTEST(topic.toResponseString(), "response");
        QTEST(topic.toSubscriptionString(), "subscription");
        QTEST(topic.toResponseSubscriptionString(), "responseSubscription");
        QTEST(topic.containsWildcards(), "wildcards");
        QCOMPARE(topic.toolName(), tool);
        QCOMPARE(topic.type(), type);
        QCOMPARE(topic.topicParts(), parts);
    }

    // A default topic is invalid and matches nothing, not even a null or empty string.
    void defaultTopic()
    {
        const VqIpcTopic topic;
        QVERIFY(!topic.isValid());
        QCOMPARE(topic.type(), VqIpcTopic::Invalid);
        QVERIFY(topic.toString().isEmpty());
        QVERIFY(!topic.containsWildcards());
        QVERIFY(!topic.matchesTopic(QString()));
        QVERIFY(!topic.matchesTopic(QStringLiteral("")));
        QVERIFY(!topic.matchesResponseTopic(QString()));
        QVERIFY(!topic.matchesTopic(QStringLiteral("vq/a/state/b")));
    }

    // matchesTopic tests the topic string and matchesResponseTopic the response string. A
    // non-Command topic therefore never matches as a response.
    void matching_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<VqIpcTopic::TopicType>("type");
        QTest::addColumn<QVariantList>("parts");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("matchesResponse");

        const QVariantList none;
        // Any ("vq/fenk/#") matches "vq/fenk/" and anything deeper, but not "vq/fenk" itself. It
        // also fails on a tool that merely starts with "fenk".
        QTest::newRow("any: deeper") << "fenk" << VqIpcTopic::Any << none << "vq/fenk/a/b" << true << false;
        QTest::newRow("any: empty level") << "fenk" << VqIpcTopic::Any << none << "vq/fenk/" << true << false;
        QTest::newRow("any: parent") << "fenk" << VqIpcTopic::Any << none << "vq/fenk" << false << false;
        QTest::newRow("any: other tool") << "fenk" << VqIpcTopic::Any << none << "vq/fenkx/a" << false << false;
        QTest::newRow("any: empty string") << "fenk" << VqIpcTopic::Any << none << "" << false << false;

        const QVariantList cmdParts{"message", "#"};
        // The same "#" pattern is checked against the response topic in one column and the command
        // topic in the other. Each string matches in exactly one of them.
        QTest::newRow("command #: response topic") << "fenk" << VqIpcTopic::Command << cmdParts
                                                   << "vq/fenk/response/message/x/y" << false << true;
        QTest::newRow("command #: command topic") << "fenk" << VqIpcTopic::Command << cmdParts
                                                  << "vq/fenk/command/message/x/y" << true << false;
        QTest::newRow("command #: no trailing level") << "fenk" << VqIpcTopic::Command << cmdParts
                                                      << "vq/fenk/command/message/" << true << false;

        const QVariantList plusParts{"+", "x"};
        // "+" stands for exactly one level, which may be empty. The pattern is anchored at the
        // end, so "xy" does not match "x".
        QTest::newRow("+: one level") << "t" << VqIpcTopic::State << plusParts << "vq/t/state/abc/x" << true << false;
        QTest::newRow("+: empty level") << "t" << VqIpcTopic::State << plusParts << "vq/t/state//x" << true << false;
        QTest::newRow("+: two levels") << "t" << VqIpcTopic::State << plusParts << "vq/t/state/a/b/x" << false
                                       << false;
        QTest::newRow("+: anchored end") << "t" << VqIpcTopic::State << plusParts << "vq/t/state/a/xy" << false
                                         << false;

        const QVariantList hashInside{"#", "x"};
        // A "#" inside the parts matches a run of several levels ("a/b").
        QTest::newRow("# inside matches any run") << "t" << VqIpcTopic::State << hashInside << "vq/t/state/a/b/x"
                                                  << true << false;

        // Exact topics match case-sensitively and in full; "vq/a/command/b/c" is not a match.
        QTest::newRow("exact: same") << "a" << VqIpcTopic::Command << QVariantList{"b"} << "vq/a/command/b" << true
                                     << false;
        QTest::newRow("exact: case differs") << "a" << VqIpcTopic::Command << QVariantList{"b"} << "vq/a/command/B"
                                             << false << false;
        QTest::newRow("exact: response") << "a" << VqIpcTopic::Command << QVariantList{"b"} << "vq/a/response/b"
                                         << false << true;
        QTest::newRow("exact: prefix only") << "a" << VqIpcTopic::Command << QVariantList{"b"}
                                            << "vq/a/command/b/c" << false << false;
        // A "." in the tool is a plain character, so "aXb" does not match "a.b".
        QTest::newRow("regex characters are literal") << "a.b" << VqIpcTopic::Event << QVariantList{"c"}
                                                      << "vq/aXb/event/c" << false << false;
        QTest::newRow("response type matches its command string")
            << "t" << VqIpcTopic::Response << QVariantList{"a"} << "vq/t/command/a" << true << false;
    }

    void matching()
    {
        QFETCH(QString, tool);
        QFETCH(VqIpcTopic::TopicType, type);
        QFETCH(QVariantList, parts);
        QFETCH(QString, candidate);
        const VqIpcTopic topic = makeTopic(tool, type, parts);
        QTEST(topic.matchesTopic(candidate), "matches");
        QTEST(topic.matchesResponseTopic(candidate), "matchesResponse");
    }

    // At least four "/" pieces are needed: "vq/fenk/#" has three and gives an empty, Invalid
    // topic. An unknown type word keeps the tool and parts but leaves the type Invalid. An empty
    // tool keeps the type and parts.
    void fromString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<VqIpcTopic::TopicType>("type");
        QTest::addColumn<QVariantList>("parts");
        QTest::addColumn<QString>("rendered");

        QTest::newRow("three pieces") << "vq/fenk/#" << false << "" << VqIpcTopic::Invalid << QVariantList{} << "";
        QTest::newRow("any with part") << "vq/fenk/#/x" << true << "fenk" << VqIpcTopic::Any << QVariantList{"x"}
                                       << "vq/fenk/#/x";
        QTest::newRow("empty last part") << "vq/t/state/" << true << "t" << VqIpcTopic::State << QVariantList{""}
                                         << "vq/t/state/";
        QTest::newRow("wrong prefix") << "xy/t/state/a" << false << "" << VqIpcTopic::Invalid << QVariantList{}
                                      << "";
        QTest::newRow("prefix is case-sensitive") << "VQ/t/state/a" << false << "" << VqIpcTopic::Invalid
                                                  << QVariantList{} << "";
        QTest::newRow("type word is case-sensitive") << "vq/t/State/a" << false << "t" << VqIpcTopic::Invalid
                                                     << QVariantList{"a"} << "";
        QTest::newRow("command") << "vq/fenk/command/message/topic/sub" << true << "fenk" << VqIpcTopic::Command
                                 << QVariantList{"message", "topic", "sub"} << "vq/fenk/command/message/topic/sub";
        // "response" parses to the Response type, which renders back with "command".
        QTest::newRow("response word") << "vq/t/response/a" << true << "t" << VqIpcTopic::Response
                                       << QVariantList{"a"} << "vq/t/command/a";
        QTest::newRow("empty tool") << "vq//state/a" << false << "" << VqIpcTopic::State << QVariantList{"a"} << "";
        QTest::newRow("empty text") << "" << false << "" << VqIpcTopic::Invalid << QVariantList{} << "";
    }

    // Parsed parts always come back as QString, even when they look like numbers.
    void fromString()
    {
        QFETCH(QString, text);
        const VqIpcTopic topic = VqIpcTopic::fromString(text);
        QTEST(topic.isValid(), "valid");
        QTEST(topic.toolName(), "tool");
        QTEST(topic.type(), "type");
        QFETCH(QVariantList, parts);
        QCOMPARE(topic.topicParts().size(), parts.size());
        for (int i = 0; i < parts.size(); ++i) {
            QCOMPARE(topic.topicParts().at(i).toString(), parts.at(i).toString());
            QCOMPARE(topic.topicParts().at(i).typeId(), QMetaType::QString);
        }
        QTEST(topic.toString(), "rendered");
    }

    // Type is compared first, so a State topic with tool "z" sorts before an Event topic with tool
    // "a". Tool names compare case-sensitively, so "B" < "a". A topic with fewer parts sorts
    // first. Parts compare as text, so 10 < 9 ("10" < "9"), and 1 and "1" are equal in order.
    void ordering_data()
    {
        QTest::addColumn<VqIpcTopic>("a");
        QTest::addColumn<VqIpcTopic>("b");
        QTest::addColumn<bool>("aLess");
        QTest::addColumn<bool>("bLess");

        QTest::newRow("type first") << VqIpcTopic("z", VqIpcTopic::State, {"z"})
                                    << VqIpcTopic("a", VqIpcTopic::Event, {"a"}) << true << false;
        QTest::newRow("invalid sorts first") << VqIpcTopic() << VqIpcTopic("a", VqIpcTopic::Any, {}) << true
                                             << false;
        QTest::newRow("tool name") << VqIpcTopic("B", VqIpcTopic::State, {"x"})
                                   << VqIpcTopic("a", VqIpcTopic::State, {"x"}) << true << false;
        QTest::newRow("fewer parts first") << VqIpcTopic("t", VqIpcTopic::State, {"z"})
                                           << VqIpcTopic("t", VqIpcTopic::State, {"a", "b"}) << true << false;
        QTest::newRow("parts by text") << VqIpcTopic("t", VqIpcTopic::State, {10})
                                       << VqIpcTopic("t", VqIpcTopic::State, {9}) << true << false;
        QTest::newRow("equal") << VqIpcTopic("t", VqIpcTopic::State, {"a"})
                               << VqIpcTopic("t", VqIpcTopic::State, {"a"}) << false << false;
        QTest::newRow("number and text equal in order") << VqIpcTopic("t", VqIpcTopic::State, {1})
                                                        << VqIpcTopic("t", VqIpcTopic::State, {"1"}) << false
                                                        << false;
    }

    // Both directions are checked: an equal pair shows up as neither a < b nor b < a.
    void ordering()
    {
        QFETCH(VqIpcTopic, a);
        QFETCH(VqIpcTopic, b);
        QTEST(a < b, "aLess");
        QTEST(b < a, "bLess");
    }

    // Tool names compare case-sensitively, and two default topics are equal.
    void equality_data()
    {
        QTest::addColumn<VqIpcTopic>("a");
        QTest::addColumn<VqIpcTopic>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << VqIpcTopic("t", VqIpcTopic::State, {"a", 1})
                              << VqIpcTopic("t", VqIpcTopic::State, {"a", 1}) << true;
        QTest::newRow("type differs") << VqIpcTopic("t", VqIpcTopic::State, {"a"})
                                      << VqIpcTopic("t", VqIpcTopic::Event, {"a"}) << false;
        QTest::newRow("tool case differs") << VqIpcTopic("t", VqIpcTopic::State, {"a"})
                                           << VqIpcTopic("T", VqIpcTopic::State, {"a"}) << false;
        QTest::newRow("part differs") << VqIpcTopic("t", VqIpcTopic::State, {"a"})
                                      << VqIpcTopic("t", VqIpcTopic::State, {"b"}) << false;
        QTest::newRow("two defaults") << VqIpcTopic() << VqIpcTopic() << true;
    }

    void equality()
    {
        QFETCH(VqIpcTopic, a);
        QFETCH(VqIpcTopic, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        QCOMPARE(a != b, !equal);
    }

    // Changing the type re-derives the strings: the response string disappears for State and comes
    // back for Command.
    void changingTypeRederives()
    {
        VqIpcTopic topic("t", VqIpcTopic::Command, {"a"});
        QCOMPARE(topic.toResponseString(), QStringLiteral("vq/t/response/a"));
        topic.setType(VqIpcTopic::State);
        QCOMPARE(topic.toString(), QStringLiteral("vq/t/state/a"));
        QVERIFY(topic.toResponseString().isEmpty());
        topic.setType(VqIpcTopic::Command);
        QCOMPARE(topic.toResponseString(), QStringLiteral("vq/t/response/a"));
    }

    // Braces with one QVariant append to the parts, while a QVariantList replaces them. Changing
    // the tool re-renders the topic.
    void appendingParts()
    {
        VqIpcTopic topic("t", VqIpcTopic::Event, {"a"});
        topic.setTopicParts({QVariant("b")});
        QCOMPARE(topic.topicParts(), (QVariantList{"a", "b"}));
        QCOMPARE(topic.toString(), QStringLiteral("vq/t/event/a/b"));
        topic.setTopicParts(QVariantList{"c"});
        QCOMPARE(topic.toString(), QStringLiteral("vq/t/event/c"));
        topic.setToolName(QStringLiteral("u"));
        QCOMPARE(topic.toString(), QStringLiteral("vq/u/event/c"));
    }

    // An empty tool makes the topic invalid, but the strings derived earlier stay, and so does
    // matching against them.
    void invalidatingChangeKeepsStrings()
    {
        VqIpcTopic topic("t", VqIpcTopic::Command, {"+"});
        topic.setToolName(QString());
        QVERIFY(!topic.isValid());
        QCOMPARE(topic.toString(), QStringLiteral("vq/t/command/+"));
        QVERIFY(topic.matchesTopic(QStringLiteral("vq/t/command/x")));
    }

    // Changing the copy's parts leaves the original's string and matching untouched.
    void copiesAreIndependent()
    {
        const VqIpcTopic original("t", VqIpcTopic::State, {"+"});
        VqIpcTopic copy(original);
        copy.setTopicParts(QVariantList{"fixed"});
        QCOMPARE(original.toString(), QStringLiteral("vq/t/state/+"));
        QVERIFY(original.matchesTopic(QStringLiteral("vq/t/state/anything")));
        QVERIFY(!copy.containsWildcards());
        QVERIFY(!copy.matchesTopic(QStringLiteral("vq/t/state/anything")));
    }
};

VQ_TEST_MAIN(TestVqIpcTopic)
#include "tst_vqipctopic.moc"
