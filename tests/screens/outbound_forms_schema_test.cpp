// Outbounds made from the core's schema, opened in the editor's model and written back as the server
// editor saves them: unchanged, and after one edit made through the forms' own rows (the server card's
// host and the protocol card's first switch). Both must stay schema-valid and keep every key they held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/singbox_config_builder.h"
#include "foundation/type_error.h"
#include "outbound_fixture.h"
#include "screens/outbound/outbound_forms.h"
#include "stores/proxy_config.h"
#include "support/core_schema.h"
#include "support/schema_outbounds.h"

namespace {

// Generated outbounds for each type; they all end up in one config that is checked at the end.
constexpr int kPerTypeEdited = 60;

// The first switch row of the protocol card (the second card), if it has one.
std::shared_ptr<GroupItemSwitchOptions> firstSwitch(const QList<GroupItem>& groups)
{
    if (groups.size() < 2)
        return nullptr;
    // A switch without a callback is passed over, since the test flips the row by calling it.
    for (const GroupItemOptions& row : groups[1].options)
        if (row.switchOptions && row.switchOptions->onSwitch)
            return row.switchOptions;
    return nullptr;
}

// value(0) gives an empty group for an empty list, so the loop then ends at once and null is
// returned.
std::shared_ptr<GroupItemTextFieldOptions> serverRow(const QList<GroupItem>& groups)
{
    for (const GroupItemOptions& row : groups.value(0).options)
        if (row.textFieldOptions && OutboundEditorFixture::keyOf(row.textFieldOptions->name) == "server")
            return row.textFieldOptions;
    return nullptr;
}

}  // namespace

TEST(OutboundFormsSchema, GeneratedOutboundsSurviveAnEditThroughTheForms)
{
    const auto schema = test::readJsonFile(test::coreSchemaPath());
    ASSERT_TRUE(schema && schema->is_object()) << test::coreSchemaPath().toStdString();
    test::SchemaGenerator gen(*schema, test::refusedReads(), 20261216);
    Json config = Json::parse(R"({"outbounds": []})");
    std::vector<std::string> labels;
    int flipped = 0;
    for (const std::string& type : test::outboundTypes(*schema)) {
        const Json& def = test::definitionOf(*schema, type);
        for (int i = 0; i < kPerTypeEdited; ++i) {
            const Json in = gen.object(gen.resolve(def), "", 0);
            // Carries the whole generated JSON, so a failing input can be replayed from the
            // message alone.
            const std::string label = type + " #" + std::to_string(i) + " " + in.dump();
            auto owner = std::make_shared<SingboxOutboundOptions>();
            try {
                owner->fromJson(in);
            } catch (const TypeError& e) {
                FAIL() << label << ": " << e.text().toStdString();
            }
            // Checks reading and writing before any edit, so a difference found later comes from
            // the edit. Writing from a copy leaves the owner as it was read.
            ASSERT_FALSE(test::changeOf(in, SingboxOutboundOptions(*owner).toJsonOver(in),
                                        OutboundKnownKeys::outbound(), ""))
                << label;

            // The owner is both the record and the object whose lifetime permits writes, so it has
            // to stay held while the callbacks run.
            const QList<GroupItem> groups = OutboundForms::build(*owner, OutboundFormContext{{}, {}, owner});
            ASSERT_GE(groups.size(), 2) << label << ": a protocol form is the server card and its own";
            Json expected = in;
            auto server = serverRow(groups);
            ASSERT_NE(server, nullptr) << label;
            // Called for tor as well, where `expected` stays as it was: the edit must then leave
            // no trace in the output.
            GroupCallbacks::call<QString>(server->onChanged, QStringLiteral("edited.example.org"));
            // The tor outbound runs its own client and has no server to write.
            if (type != "tor")
                expected["server"] = "edited.example.org";
            if (auto toggle = firstSwitch(groups)) {
                // An unset switch counts as off, so the flip turns it on; a stored true becomes
                // false.
                const bool on = !toggle->switchValue.value_or(false);
                GroupCallbacks::call<bool>(toggle->onSwitch, on);
                // The row's label leads back to its JSON key, so no table of switches per protocol
                // is needed.
                expected[OutboundEditorFixture::keyOf(toggle->name).toStdString()] = on;
                ++flipped;
            }
            const Json out = owner->toJsonOver(in);
            if (const auto change = test::changeOf(expected, out, OutboundKnownKeys::outbound(), ""))
                ADD_FAILURE() << label << "\n  " << *change << "\n  written " << out.dump();

            // Goes through the stored form, so the core's outbound is built from the written JSON
            // and not from the record in memory.
            ProxyConfig stored;
            stored.fromJson(out);
            const std::optional<Json> built = SingboxConfigBuilder::buildOutbound(stored);
            ASSERT_TRUE(built) << label;
            config["outbounds"].push_back(*built);
            // Pushed in step with the config, so outbound n and label n belong together.
            labels.push_back(label + "\n  written " + out.dump());
        }
    }
    // Without this, the switch part could pass without having flipped anything.
    EXPECT_GT(flipped, 0) << "some protocol cards have switches";
    const std::vector<std::string> faults = test::validateCoreConfig(config);
    // Takes the outbound's index out of a fault's path. With 60 per type, "/outbounds/125" is
    // number 5 of the third type, as 125 = 2 * 60 + 5.
    const QRegularExpression index(QStringLiteral("^/outbounds/(\\d+)"));
    // Details are given for the first 20 faults only; the last expectation still fails on any.
    for (size_t i = 0; i < faults.size() && i < 20; ++i) {
        const auto m = index.match(QString::fromStdString(faults[i]));
        // A path without an index gets labels.size(), which is out of range, so no label is
        // printed.
        const size_t at = m.hasMatch() ? m.captured(1).toULongLong() : labels.size();
        ADD_FAILURE() << faults[i] << (at < labels.size() ? "\n  from " + labels[at] : std::string());
    }
    EXPECT_THAT(faults, ::testing::IsEmpty());
}
