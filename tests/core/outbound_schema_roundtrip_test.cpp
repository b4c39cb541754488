// Outbounds generated from the core's own schema go through the typed model the way the server editor
// takes them (read, write back over the stored map) and the way the core gets them (the builder's
// copy), and must come out schema-valid with every value they held.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <nlohmann/json.hpp>
#include <random>
#include <unordered_map>

#include "core/config/singbox_config_builder.h"
#include "core/outbound/outbound_known_keys.h"
#include "core/outbound/singbox_outbound_options.h"
#include "foundation/type_error.h"
#include "stores/proxy_config.h"
#include "support/core_schema.h"
#include "support/schema_outbounds.h"
#include "support/test_paths.h"

namespace {

using namespace test;

constexpr int kPerType = 300;

}  // namespace

TEST(OutboundSchemaRoundTrip, EveryGeneratedOutboundSurvivesTheModel)
{
    const auto schema = readJsonFile(test::coreSchemaPath());
    ASSERT_TRUE(schema && schema->is_object())
        << "run scripts/install-deps.sh: " << test::coreSchemaPath().toStdString();
    const std::vector<std::string> types = outboundTypes(*schema);
    // Every type the model holds that the schema describes (the schema has no mieru and no naive).
    ASSERT_THAT(types, ::testing::IsSupersetOf({"socks", "http", "shadowsocks", "vmess", "trojan",
                                                "wireguard", "hysteria", "shadowtls", "anytls", "hysteria2",
                                                "tuic", "vless", "shadowsocksr", "ssh", "tor"}));

    Json config = Json::parse(R"({"outbounds": []})");
    std::vector<std::pair<std::string, Json>> cases;  // what each outbound of the document came from
    std::vector<Json> inputs;
    SchemaGenerator gen(*schema, refusedReads(), 20261215);
    for (const std::string& type : types) {
        const Json& def = definitionOf(*schema, type);
        for (int i = 0; i < kPerType; ++i) {
            const Json in = gen.object(gen.resolve(def), "", 0);
            const std::string label = type + " #" + std::to_string(i) + " " + in.dump();

            SingboxOutboundOptions model;
            const std::optional<QString> fault = [&]() -> std::optional<QString> {
                try {
                    model.fromJson(in);
                } catch (const TypeError& e) {
                    return e.text();
                }
                return std::nullopt;
            }();
            ASSERT_FALSE(fault) << label << ": " << fault->toStdString();
            const Json out = model.toJsonOver(in);

            if (const auto change = changeOf(in, out, OutboundKnownKeys::outbound(), ""))
                ADD_FAILURE() << label << "\n  " << *change << "\n  written " << out.dump();

            SingboxOutboundOptions again;
            again.fromJson(out);
            EXPECT_EQ(again.toJsonOver(out).dump(), out.dump()) << label;

            // What the core gets from a stored server holding this map.
            ProxyConfig stored;
            stored.fromJson(out);
            const std::optional<Json> built = SingboxConfigBuilder::buildOutbound(stored);
            ASSERT_TRUE(built) << label;
            config["outbounds"].push_back(*built);
            cases.emplace_back(label, out);
            inputs.push_back(in);
        }
    }
    // The generated maps themselves must pass, or the walk above proves nothing; they follow the
    // written ones in the document.
    for (Json& in : inputs) {
        config["outbounds"].push_back(in);
        cases.emplace_back("generated input", std::move(in));
    }

    // One document for all: the validator's cost is per document, not per outbound.
    const std::vector<std::string> faults = test::validateCoreConfig(config);
    const QRegularExpression index(QStringLiteral("^/outbounds/(\\d+)"));
    int shown = 0;
    for (const std::string& f : faults) {
        const auto m = index.match(QString::fromStdString(f));
        std::string from;
        if (m.hasMatch() && m.captured(1).toULongLong() < cases.size())
            from = "\n  from " + cases[m.captured(1).toULongLong()].first + "\n  written " +
                   cases[m.captured(1).toULongLong()].second.dump();
        if (shown++ < 20)
            ADD_FAILURE() << f << from;
    }
    EXPECT_THAT(faults, ::testing::IsEmpty());
}
