// The custom group editor's rules apart from its widgets: how field texts become entries, what the
// form starts with, and what a save checks, refuses and writes.
#include "stores/diversion_group_edit.h"

#include "foundation/app_flags.h"
#include "foundation/path_utils.h"
#include "store_test_helpers.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"
#include "support/test_paths.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace {

using F = DiversionEditField;

// Each test starts with one custom group "g" that the store and the `group` member share through a
// shared pointer. Saves go through the store by name, and the tests then read the result straight
// from `group`. The stores are process-wide, so they are reset both before and after a test.
class DiversionGroupEditTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        ServerManager::resetForTest();
        RulesetCodesUtils::resetForTest();
        PathUtils::setExeDirForTest(test::binDir());
        group = std::make_shared<DiversionRulesGroup>();
        group->name = QStringLiteral("g");
        group->groupid = QStringLiteral("custom");
        group->domain = {QStringLiteral("a.com"), QStringLiteral("b.com")};
        group->port = {443};
        group->ip_cidr = {QStringLiteral("10.0.0.1/32")};
        // The editor has no field for packages, so this entry is there to show that a save leaves
        // alone what the form can't display.
        group->package = {QStringLiteral("kept.package")};
        ServerManager::getDiversionCustomGroup()->groups.append(group);
    }
    void TearDown() override
    {
        ServerManager::resetForTest();
        RulesetCodesUtils::resetForTest();
        TempProfileDir::TearDown();
    }

    // Runs the asynchronous save to its end and returns the outcome. The name is fixed to "g", so
    // a test that needs another target has to call DiversionGroupCustomEdit::save itself.
    DiversionGroupCustomEdit::SaveOutcome save(
        DiversionEditTexts texts,
        DiversionGroupCustomEditOptions options = DiversionGroupCustomEditOptions::allFields(),
        LogicOperations logic = LogicOperations::or_)
    {
        return test::run(DiversionGroupCustomEdit::save(QStringLiteral("g"), options, texts, logic));
    }

    DiversionRulesGroupPtr group;
};

}  // namespace

TEST_F(DiversionGroupEditTest, FieldTextsBecomeEntriesDuplicatesFirstThenBlanks)
{
    EXPECT_TRUE(DiversionGroupCustomEdit::convertToList(QString()).isEmpty());
    // Duplicates are compared before trimming: " a" and "a" differ as raw lines, so both stay and
    // only look equal once the spaces are gone. The empty line and the line of two spaces are
    // dropped after that.
    EXPECT_EQ(DiversionGroupCustomEdit::convertToList(QStringLiteral(" a\na\n\n  \nb ")),
              (QStringList{"a", "a", "b"}));
    EXPECT_EQ(DiversionGroupCustomEdit::convertToList(QStringLiteral("x\nx\ny")), (QStringList{"x", "y"}));
    // Text already in the field keeps its place, "tcp" isn't added a second time, and the joined
    // result has no trailing newline. Picking nothing returns the text untouched, newline
    // included.
    EXPECT_EQ(DiversionGroupCustomEdit::mergePicked(QStringLiteral("tcp\n"),
                                                    {QStringLiteral("udp"), QStringLiteral("tcp")}),
              QStringLiteral("tcp\nudp"));
    EXPECT_EQ(DiversionGroupCustomEdit::mergePicked(QStringLiteral("tcp\n"), {}), QStringLiteral("tcp\n"));
}

TEST_F(DiversionGroupEditTest, TheFormStartsWithTheListsAndAddsTheOptionsValueOnce)
{
    struct Case {
        F field;
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        {F::domain, "", "a.com\nb.com\n"},
        {F::domain, "c.com", "a.com\nb.com\nc.com\n"},
        {F::domain, "a.com", "a.com\nb.com\n"},
        {F::ipCidr, "10.0.0.1", "10.0.0.1/32\n"},
        {F::ipCidr, "10.0.0.2", "10.0.0.1/32\n10.0.0.2/32\n"},
        {F::ipCidr, "2001:db8::1", "10.0.0.1/32\n2001:db8::1/128\n"},
        {F::port, "443", "443\n"},
        {F::port, "53", "443\n53\n"},
        {F::processName, "a.exe", "a.exe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " in field " + std::to_string(int(c.field)));
        const auto options = DiversionGroupCustomEditOptions::single(c.field, QString::fromUtf8(c.value));
        const DiversionEditTexts texts = DiversionGroupCustomEdit::startTexts(*group, options);
        EXPECT_EQ(texts[size_t(c.field)], QString::fromUtf8(c.text));
        // The group holds domains, a port and an address, yet only the chosen field may show its
        // list. The cast works because the enumerators double as indexes into the texts array,
        // from 0 up to the field count.
        for (int i = 0; i < kDiversionEditFieldCount; ++i)
            EXPECT_TRUE(F(i) == c.field || texts[size_t(i)].isEmpty()) << "a hidden field stays empty";
    }
}

TEST_F(DiversionGroupEditTest, EachCheckRefusesItsFirstBadEntryAndLeavesTheGroupAsItWas)
{
    struct Case {
        F field;
        const char* text;
        const char* refusal;  // none: accepted
    };
    const Case cases[] = {
        {F::ruleSetBuildIn, "geosite:cn", nullptr},
        {F::ruleSetBuildIn, "GEOSITE:cn",
         "Invalid [Rule Set(build-in)]:GEOSITE:cn, The format is geosite:xxx or "
         "geoip:xxx or acl:xxx, and xxx should be a valid rule name"},
        {F::ruleSetBuildIn, "geosite:",
         "Invalid [Rule Set(build-in)]:geosite:, The format is geosite:xxx or geoip:xxx or "
         "acl:xxx, and xxx should be a valid rule name"},
        {F::ruleSetBuildIn, "geosite:cn:x",
         "Invalid [Rule Set(build-in)]:geosite:cn:x, The format is geosite:xxx or "
         "geoip:xxx or acl:xxx, and xxx should be a valid rule name"},
        {F::ruleSet, "HTTPS://example.com/r/a.srs", nullptr},
        {F::ruleSet, "http://example.com/r/a.srs",
         "Invalid [Rule Set]:http://example.com/r/a.srs, The URL must be a valid https URL and a binary file "
         "with the "
         "file extension .srs/.json"},
        {F::ruleSet, "https://example.com/r/a.SRS",
         "Invalid [Rule Set]:https://example.com/r/a.SRS, The URL must be a valid https URL and a binary "
         "file with the "
         "file extension .srs/.json"},
        {F::ruleSet, "https://example.com/r/",
         "Invalid [Rule Set]:https://example.com/r/, The URL must be a valid https URL and a binary file "
         "with the file "
         "extension .srs/.json"},
        {F::domain, "Example.COM", nullptr},
        {F::domain, "ok.com\n1.2.3.4\nlocalhost", "Invalid [Domain]:1.2.3.4"},
        {F::domainRegex, "^a\\.b$", nullptr},
        {F::domainRegex, "[a-", "Invalid [Domain Regex]:[a-"},
        {F::domainRegex, "(a)\\1", "Invalid [Domain Regex]:(a)\\1"},
        {F::ipCidr, "1.2.3.4\n::1/128\n10.0.0.0/8", nullptr},
        {F::ipCidr, "10.0.0.0/33", "Invalid [IP Cidr]:10.0.0.0/33"},
        {F::port, "0\n65535\n+80\n0x1bb", nullptr},
        {F::port, "65536", "Invalid [Port]:65536"},
        {F::port, "-1", "Invalid [Port]:-1"},
        {F::port, "80a", "Invalid [Port]:80a"},
        {F::portRange, "1000:2000\n:3500", nullptr},
        {F::portRange, "1000:2000\n1000-2000", "Invalid [Port range]:1000:2000\n1000-2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Taken anew for each case, because accepted cases write to the same group and their
        // entries carry over into the cases after them.
        const Json before = group->toJson();
        // The flag is global and an accepted case leaves it set, so without this reset a later
        // refusal would seem to have marked the servers as changed.
        AppFlags::serverDirty = false;
        // Filling every field from the group's present lists leaves the one replaced below as the
        // only new input, so a refusal can be put down to that field.
        DiversionEditTexts texts =
            DiversionGroupCustomEdit::startTexts(*group, DiversionGroupCustomEditOptions::allFields());
        texts[size_t(c.field)] = QString::fromUtf8(c.text);
        const auto outcome = save(texts);
        if (c.refusal) {
            EXPECT_EQ(outcome.kind, DiversionGroupCustomEdit::SaveOutcome::Kind::refused);
            EXPECT_EQ(outcome.message, QString::fromUtf8(c.refusal));
            // Comparing the whole JSON also catches a save that wrote some of the other fields
            // before it met the bad entry.
            EXPECT_EQ(group->toJson(), before);
            EXPECT_FALSE(AppFlags::serverDirty);
        } else {
            EXPECT_EQ(outcome.kind, DiversionGroupCustomEdit::SaveOutcome::Kind::saved)
                << outcome.message.toStdString();
            EXPECT_TRUE(AppFlags::serverDirty);
        }
    }
    EXPECT_EQ(group->package, QStringList{"kept.package"}) << "the editor has no field for it";
}

TEST_F(DiversionGroupEditTest, RuleSetsRegisterOnceAndStayWhenALaterFieldIsRefused)
{
    DiversionEditTexts texts;
    texts[size_t(F::ruleSet)] = QStringLiteral("https://example.com/a.srs\nhttps://example.com/b.json");
    // The rule set URLs are good and the domain is not, so this save is refused because of a
    // different field than the one under test.
    texts[size_t(F::domain)] = QStringLiteral("not a domain");
    EXPECT_EQ(save(texts).kind, DiversionGroupCustomEdit::SaveOutcome::Kind::refused);
    // A refusal keeps the URLs out of the group's own list; the shared rule set items checked
    // below are a separate store.
    EXPECT_TRUE(group->rule_set.isEmpty());
    texts[size_t(F::domain)] = QString();
    EXPECT_EQ(save(texts).kind, DiversionGroupCustomEdit::SaveOutcome::Kind::saved);
    const auto& items = ServerManager::getDiversionGroupConfig().rule_set_items;
    // Both saves carried the same two URLs, so a count of two means neither was registered twice.
    // The assertion also stops the test before the indexing below could run past the end.
    ASSERT_EQ(items.size(), 2);
    // The format follows the file extension: .srs gives "binary" and .json gives "source".
    EXPECT_EQ(items[0].format, QStringLiteral("binary"));
    EXPECT_EQ(items[1].format, QStringLiteral("source"));
    EXPECT_EQ(items[1].url.value_or(QString()), QStringLiteral("https://example.com/b.json"));
    EXPECT_EQ(group->rule_set.size(), 2);
    EXPECT_TRUE(readFile(QStringLiteral("zelvin_routing_group.json")).contains("b.json"));
}

TEST_F(DiversionGroupEditTest, AOneFieldFormChangesOnlyThatListAndKeepsTheLogic)
{
    group->or_ = false;
    const auto options = DiversionGroupCustomEditOptions::single(F::domain, QStringLiteral("c.com"));
    DiversionEditTexts texts = DiversionGroupCustomEdit::startTexts(*group, options);
    EXPECT_EQ(save(texts, options, LogicOperations::and_).kind,
              DiversionGroupCustomEdit::SaveOutcome::Kind::saved);
    EXPECT_EQ(group->domain, (QStringList{"a.com", "b.com", "c.com"}));
    // The texts for port and address were empty in this form. Their lists survive because a save
    // skips fields outside the options instead of writing them as empty.
    EXPECT_EQ(group->port, (QList<qint64>{443}));
    EXPECT_EQ(group->ip_cidr, QStringList{"10.0.0.1/32"});
    EXPECT_FALSE(group->or_);
    // A name that matches no group gives its own kind of outcome, distinct from a refusal over a
    // bad entry.
    const auto missing = test::run(
        DiversionGroupCustomEdit::save(QStringLiteral("gone"), options, texts, LogicOperations::or_));
    EXPECT_EQ(missing.kind, DiversionGroupCustomEdit::SaveOutcome::Kind::noGroup);
}
