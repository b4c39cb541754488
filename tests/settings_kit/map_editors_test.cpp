// The map editors over ordered pairs: keys added as typed and once only, removal keeping the order,
// the value list of a key in the list editor, a single value edited in its dialog, and grabs.
#include "editor_kit_fixture.h"
#include "settings_kit/map_string_add_screens.h"

class MapEditorsTest : public EditorKitTest {};

namespace {

QStringList keysOf(const QList<MapStringAndListPair>& pairs)
{
    QStringList keys;
    for (const auto& pair : pairs)
        keys.append(pair.key);
    return keys;
}

}  // namespace

TEST_F(MapEditorsTest, KeysWithValueListsAreEditedInPlace)
{
    auto pairs = std::make_shared<QList<MapStringAndListPair>>();
    pairs->append({QStringLiteral("dns.google"), std::make_shared<QStringList>(QStringList{"8.8.8.8"})});
    auto outcome =
        track(MapStringAndListAddScreen::open(root->context(), {.title = QStringLiteral("Static IPs"),
                                                                .list = pairs,
                                                                .keyTitle = QStringLiteral("Domain"),
                                                                .keyHint = QStringLiteral("example.com"),
                                                                .valueTitle = QStringLiteral("Address"),
                                                                .valueHint = QStringLiteral("1.2.3.4")}));
    EXPECT_EQ(topName(), "MapStringAndListAddScreen");

    struct Step {
        const char* typed;
        QStringList keys;
    };
    const Step steps[] = {
        {"one.one", {"dns.google", "one.one"}},
        {" spaced ", {"dns.google", "one.one", " spaced "}},
        {"one.one", {"dns.google", "one.one", " spaced "}},
        {"dns.google", {"dns.google", "one.one", " spaced "}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
        tapHeaderButton(QStringLiteral("addButton"));
        EXPECT_EQ(dialogTitle(), "Domain");
        EXPECT_EQ(dialogLabel(), "example.com");
        answerDialog(QString::fromUtf8(step.typed));
        EXPECT_EQ(topDialog(), nullptr) << "an existing key shows no message";
        EXPECT_EQ(keysOf(*pairs), step.keys);
        EXPECT_EQ(shownEntries(), step.keys) << "only the keys are listed";
    }
    EXPECT_TRUE((*pairs)[1].values && (*pairs)[1].values->isEmpty()) << "a new key starts with no values";

    // The value list of a key opens in the list editor and is edited in the pair itself.
    tapEntry(1);
    EXPECT_EQ(topName(), "ListAddScreen:one.one");
    EXPECT_EQ(inTop<PageHeader>(QStringLiteral("pageHeader"))->title(), "one.one");
    tapHeaderButton(QStringLiteral("addButton"));
    EXPECT_EQ(dialogTitle(), "Address");
    EXPECT_EQ(dialogLabel(), "1.2.3.4");
    answerDialog(QStringLiteral("1.1.1.1"));
    tapHeaderButton(QStringLiteral("addButton"));
    answerDialog(QStringLiteral("1.0.0.1"));
    EXPECT_EQ(*(*pairs)[1].values, (QStringList{"1.1.1.1", "1.0.0.1"}));
    back();
    EXPECT_EQ(topName(), "MapStringAndListAddScreen");

    // Removing keeps the order of the rest.
    tapRemove(0);
    EXPECT_EQ(keysOf(*pairs), (QStringList{"one.one", " spaced "}));
    EXPECT_EQ(*(*pairs)[0].values, (QStringList{"1.1.1.1", "1.0.0.1"}));
    harness.grabBoth(QStringLiteral("map_string_and_list"));
    back();
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->result.has_value()) << "the map editors answer nothing";
}

TEST_F(MapEditorsTest, KeysWithOneValueAreEditedInTheirDialog)
{
    auto pairs = std::make_shared<QList<std::pair<QString, QString>>>();
    pairs->append({QStringLiteral("Host"), QStringLiteral("cdn.example.com")});
    track(MapStringAndStringAddScreen::open(root->context(), QStringLiteral("Headers"), pairs));
    EXPECT_EQ(topName(), "MapStringAndStringAddScreen");

    tapHeaderButton(QStringLiteral("addButton"));
    EXPECT_EQ(dialogTitle(), "Add");
    EXPECT_EQ(dialogLabel(), "") << "no label";
    answerDialog(QStringLiteral("User-Agent"));
    tapHeaderButton(QStringLiteral("addButton"));
    answerDialog(QStringLiteral("Host"));
    using Pairs = QList<std::pair<QString, QString>>;
    EXPECT_EQ(*pairs, (Pairs{{"Host", "cdn.example.com"}, {"User-Agent", ""}}))
        << "a new key has an empty value; an existing one is not added again";

    // Tapping a key edits its value, prefilled, in place.
    tapEntry(0);
    EXPECT_EQ(dialogTitle(), "Host");
    auto* field = topDialog()->findChild<QLineEdit*>(QStringLiteral("textField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "cdn.example.com");
    answerDialog(QStringLiteral("edge.example.com"));
    EXPECT_EQ(*pairs, (Pairs{{"Host", "edge.example.com"}, {"User-Agent", ""}}));

    // Blank values keep the dialog open; cancel keeps the value.
    tapEntry(1);
    answerDialog(QStringLiteral("  "));
    ASSERT_NE(topDialog(), nullptr);
    cancelDialog();
    EXPECT_EQ((*pairs)[1].second, "");

    // A pair that goes while its value is being edited takes the edit with it.
    tapEntry(1);
    ASSERT_NE(topDialog(), nullptr);
    pairs->removeAt(1);
    answerDialog(QStringLiteral("curl/8"));
    EXPECT_EQ(*pairs, (Pairs{{"Host", "edge.example.com"}}));
    EXPECT_EQ(shownEntries(), (QStringList{"Host"}));

    tapHeaderButton(QStringLiteral("addButton"));
    answerDialog(QStringLiteral("Accept"));
    tapRemove(0);
    EXPECT_EQ(*pairs, (Pairs{{"Accept", ""}}));
    harness.grabBoth(QStringLiteral("map_string_and_string"));
}
