#pragma once

// Drives one share-link parser the way the list reader does: the line parsed with the IPv6 repair, the
// scheme word and the trimmed rest, a fresh entry; then the entry converted to the outbound the core
// gets, and every accepted outbound checked against the core's schema in one document.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/config/singbox_config_builder.h"
#include "import/clash_to_singbox.h"
#include "import/v2ray_txt_utils.h"
#include "stores/proxy_config.h"
#include "support/core_schema.h"
#include "support/wait.h"

namespace test {

struct ParsedLink {
    bool accepted = false;
    ClashYamlOubboundOptions entry;
    TransExceptionAndUnsupport problems;
};

inline V2RayLink linkOf(const QString& line, bool userEntered = true)
{
    V2RayLink link;
    link.item = line;
    const qsizetype marker = line.indexOf(QLatin1String("://"));
    link.scheme = line.left(marker);
    link.rest = line.mid(marker + 3).trimmed();
    link.uri = UriUtils::parseUrlFixIPV6(line);
    link.userEntered = userEntered;
    return link;
}

inline ParsedLink parseLine(const char* line, bool userEntered = true)
{
    ParsedLink parsed;
    const V2RayLink link = linkOf(QString::fromUtf8(line), userEntered);
    const V2RayTxtUtils::Parser parser = V2RayTxtUtils::parserFor(link.scheme);
    EXPECT_NE(parser, nullptr) << line;
    if (!parser)
        return parsed;
    parsed.accepted = run(parser(link, parsed.entry, parsed.problems));
    return parsed;
}

// The outbound of an accepted entry, or the conversion's refusal as the text of a failed assertion.
inline Json convertEntry(ClashYamlOubboundOptions& entry)
{
    entry.name = entry.name.trimmed();
    if (entry.name.isEmpty())
        entry.name = QStringLiteral("no name:0");
    SingboxOutboundOptions outbound;
    const auto error = ClashToSingbox::convert(entry, outbound);
    EXPECT_FALSE(error) << (error ? error->message.toStdString() : std::string());
    return error ? Json() : outbound.toJson();
}

struct LinkCase {
    const char* label;
    const char* link;
    const char* json;  // the outbound's JSON; key order counts
};

// Parses and converts every case, compares the JSON and validates every outbound the core would get,
// in one document (the validator's cost is per document). Outbounds of types the schema does not know
// are checked by their JSON alone.
inline void expectLinkOutbounds(const std::vector<LinkCase>& cases)
{
    Json config = Json::parse(R"({"outbounds": []})");
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.label);
        ParsedLink parsed = parseLine(c.link);
        ASSERT_TRUE(parsed.accepted) << (parsed.problems.unsupports.isEmpty()
                                             ? std::string()
                                             : parsed.problems.unsupports.first().reason.toStdString());
        const Json out = convertEntry(parsed.entry);
        EXPECT_EQ(out.dump(), Json::parse(c.json).dump());
        ProxyConfig stored;
        stored.fromJson(out);
        const std::optional<Json> built = SingboxConfigBuilder::buildOutbound(stored);
        ASSERT_TRUE(built);
        if (built->value("type", "") != "naive")
            config["outbounds"].push_back(*built);
    }
    EXPECT_THAT(validateCoreConfig(config), ::testing::IsEmpty());
}

enum class ProblemKind { unsupported, exception };

struct DropCase {
    const char* label;
    const char* link;
    ProblemKind kind;
    const char* text;  // the reason of an unsupported entry; the start of an exception's message
};

// Every case is dropped with exactly one problem entry whose item is the whole line.
inline void expectDropped(const std::vector<DropCase>& cases)
{
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.label);
        const ParsedLink parsed = parseLine(c.link);
        EXPECT_FALSE(parsed.accepted);
        const QString line = QString::fromUtf8(c.link);
        if (c.kind == ProblemKind::unsupported) {
            ASSERT_EQ(parsed.problems.unsupports.size(), 1);
            EXPECT_TRUE(parsed.problems.exceptions.isEmpty());
            EXPECT_EQ(parsed.problems.unsupports.first().item, line);
            EXPECT_EQ(parsed.problems.unsupports.first().reason.toStdString(), c.text);
        } else {
            ASSERT_EQ(parsed.problems.exceptions.size(), 1);
            EXPECT_TRUE(parsed.problems.unsupports.isEmpty());
            EXPECT_EQ(parsed.problems.exceptions.first().item, line);
            EXPECT_TRUE(parsed.problems.exceptions.first().message.startsWith(QString::fromUtf8(c.text)))
                << parsed.problems.exceptions.first().message.toStdString();
        }
    }
}

}  // namespace test
