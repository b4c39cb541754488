/*
 * Checks the import of Shadowsocks server lists into a profile group, from JSON text, base64 text
 * or an already decoded list. Usable entries are appended to the group's servers, others are filed
 * as problems or dropped, and content that can't be read leaves the group without servers. The
 * first test also builds outbounds from the imported servers and holds them against the core's
 * schema, so a change to the importer can fail there even though the records look right.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <nlohmann/json.hpp>

#include "core/config/singbox_config_builder.h"
#include "import/ss_json_utils.h"
#include "qt_print.h"
#include "stores/proxy_config.h"
#include "stores/server_config.h"
#include "support/core_schema.h"
#include "support/test_paths.h"

namespace {

// A missing fixture is reported by name and gives an empty text; ASSERT is not possible in a
// function that returns a value.
QString ssFixture(const char* name)
{
    QFile file(test::testDataDir() + QStringLiteral("/import/fixtures/ss_json/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

ServerConfigGroupItem ssGroup()
{
    ServerConfigGroupItem group;
    group.groupid = QStringLiteral("g1");
    return group;
}

// Keeps the order of the group's list, so comparing its result checks order and count along with
// the names.
QStringList tagsOf(const ServerConfigGroupItem& group)
{
    QStringList out;
    for (const auto& s : group.servers)
        out << s->tag();
    return out;
}

TEST(SSJsonImportTest, ImportsTheUsableServersAndFilesTheRest)
{
    ServerConfigGroupItem group = ssGroup();
    TransExceptionAndUnsupport problems;
    const ReturnResult<bool> result = SSJsonUtils::tryConvert(ssFixture("servers.json"), group, problems);

    // The streamed text is evaluated only when the check fails, so the error is dereferenced only
    // when there is one.
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    EXPECT_TRUE(result.formatMatched);
    // Same remarks give numbered tags; "no method" and the null item are dropped without a problem.
    EXPECT_EQ(tagsOf(group), QStringList({"Tokyo", "Tokyo-1", "cover"}));
    for (const auto& s : group.servers)
        EXPECT_EQ(s->groupid(), QStringLiteral("g1"));

    EXPECT_EQ(group.servers[1]->server_port(), 8389);
    // value() falls back to an empty text, so a missing plugin key shows up as a failed comparison
    // rather than an exception. The options are stored as one text of key=value pairs joined by
    // semicolons.
    const Json obfs = *group.servers[1]->raw();
    EXPECT_EQ(obfs.value("plugin", ""), "obfs-local");
    EXPECT_EQ(obfs.value("plugin_opts", ""), "obfs=http;obfs-host=cdn.example");
    // An entry of a Shadowsocks list can end up as a record of another type.
    EXPECT_EQ(group.servers[2]->type(), QStringLiteral("shadowtls"));

    // Two kinds of problem are kept apart: a cipher that is not supported is filed with its whole
    // entry, while an option that can't be read is an exception whose message names the path of
    // the field.
    ASSERT_EQ(problems.unsupports.size(), 1);
    EXPECT_EQ(problems.unsupports[0].reason, QStringLiteral("unsupported shadowsocks method [aes-256-cfb8]"));
    EXPECT_EQ(problems.unsupports[0].item,
              QStringLiteral("{remarks: old cipher, udp: false, server: 192.0.2.4, server_port: 8391, "
                             "method: aes-256-cfb8, password: pw4, plugin: null}"));
    ASSERT_EQ(problems.exceptions.size(), 1);
    EXPECT_THAT(problems.exceptions[0].message.toStdString(), ::testing::HasSubstr("plugin_opts.mux"));

    // Goes one step past the import: each record is turned into an outbound, and the list of
    // complaints from the schema check must be empty.
    Json config = Json::parse(R"({"outbounds": []})");
    for (const auto& s : group.servers)
        config["outbounds"].push_back(*SingboxConfigBuilder::buildOutbound(*s));
    EXPECT_THAT(test::validateCoreConfig(config), ::testing::IsEmpty());
}

TEST(SSJsonImportTest, ReadsTheBase64FormAndKeepsTheProfilesTags)
{
    ServerConfigGroupItem group = ssGroup();
    // Not a Shadowsocks server, yet its tag counts as taken: the imported b64 becomes b64-1 and
    // lands at position 1.
    auto existing = std::make_shared<ProxyConfig>();
    existing->fromJson(Json::parse(R"({"tag": "b64", "type": "direct"})"));
    group.servers.append(existing);

    TransExceptionAndUnsupport problems;
    const ReturnResult<bool> result =
        SSJsonUtils::tryConvert(ssFixture("servers.b64").trimmed(), group, problems);
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    EXPECT_EQ(tagsOf(group), QStringList({"b64", "b64-1"}));
    EXPECT_EQ(group.servers[1]->server(), QStringLiteral("198.51.100.7"));
}

TEST(SSJsonImportTest, BrokenContentImportsNothing)
{
    struct Case {
        const char* label;
        QString content;
        const char* errorPart;  // a piece of the error text
    };
    // A port given as a word is an error that names the field. A real number as port only makes
    // the entry unusable, so that list ends like an empty one, with no server available.
    const Case cases[] = {
        {"plugin options as a text", ssFixture("plugin_opts_text.json"), "plugin_opts"},
        {"port word", ssFixture("port_word.json"), "server_port"},
        {"not JSON", QStringLiteral("ss://not-a-list"), ""},
        {"an object, not a list", QStringLiteral(R"({"servers": []})"), "array"},
        {"an item that is a number", QStringLiteral("[1]"), "object"},
        {"a real port is no port", ssFixture("port_real.json"), "ss: No server available"},
        {"an empty list", QStringLiteral("[]"), "ss: No server available"},
    };
    for (const Case& c : cases) {
        // Adds the label to each failure below, so the single checks need not stream it.
        SCOPED_TRACE(c.label);
        ServerConfigGroupItem group = ssGroup();
        TransExceptionAndUnsupport problems;
        const ReturnResult<bool> result = SSJsonUtils::tryConvert(c.content, group, problems);
        ASSERT_TRUE(result.error);
        // Unlike the sing-box import, a list that yields no server does not count as a matched
        // format either.
        EXPECT_FALSE(result.formatMatched);
        EXPECT_THAT(result.error->message.toStdString(), ::testing::HasSubstr(c.errorPart));
        // Nothing half-imported may stay behind when an error is returned.
        EXPECT_TRUE(group.servers.isEmpty());
        EXPECT_TRUE(problems.unsupports.isEmpty());
    }
}

TEST(SSJsonImportTest, DecodedListAndTheProfileFilter)
{
    ServerConfigGroupItem group = ssGroup();
    // The filter belongs to the profile and is applied to names during the import, so it must be
    // set before the call.
    group.proxyFilterRemove = QStringList{QStringLiteral("gone")};
    const Json list = Json::parse(R"([
        {"remarks": "gone", "server": "192.0.2.1", "server_port": 1, "method": "none", "password": "p"},
        {"remarks": "kept", "server": "192.0.2.2", "server_port": 2, "method": "none", "password": "p"}])");
    TransExceptionAndUnsupport problems;
    // The decoded form returns only an optional error; an empty one means success.
    EXPECT_FALSE(SSJsonUtils::tryConvertJson(list, group, problems));
    EXPECT_EQ(tagsOf(group), QStringList({"kept"}));

    ServerConfigGroupItem other = ssGroup();
    // An object where a list is needed gives an error, and the second group shows that no server
    // came from it.
    const auto error = SSJsonUtils::tryConvertJson(Json::parse(R"({"a": 1})"), other, problems);
    ASSERT_TRUE(error);
    EXPECT_TRUE(other.servers.isEmpty());
}

}  // namespace
