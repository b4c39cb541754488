// Every protocol's card as a user fills it to add a server, saved, checked against the core's schema
// and opened again; and the transport page's type switches with the pages of each transport type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDialog>
#include <QLineEdit>
#include "core/config/singbox_config_builder.h"

#include "outbound_fixture.h"
#include "settings_kit/editor_list_view.h"
#include "settings_kit/group_item_creator.h"
#include "support/core_schema.h"
#include "support/screenshot.h"
#include "support/widget_events.h"

namespace {

// How a user fills one row: typed, picked in the sheet, or entries added in the list editor.
struct Fill {
    enum Kind { text, pick, entries } kind;
    const char* label;
    const char* value;  // entries: separated by "|"
};

// The card is compared as a whole and in order, so adding, removing or moving a row in a form
// means changing its case here. The fills give what a save requires plus some optional fields.
// Text and picked values are also compared with the reopened rows, so they have to be written as
// the form shows them, like "1,2,3" for `reserved`.
struct ProtocolCase {
    const char* type;
    QStringList card;  // the labels of the protocol card, in order
    std::vector<Fill> fills;
};

// The position in this table decides the port each server gets in the add test.
std::vector<ProtocolCase> protocolCases()
{
    using F = Fill;
    return {
        {"shadowsocks",
         {"method", "password", "plugin", "plugin_opts", "network", "udp_over_tcp", "multiplex"},
         {{F::pick, "method", "2022-blake3-aes-128-gcm"}, {F::text, "password", "c2VjcmV0c2VjcmV0c2VjcmV0"}}},
        {"shadowsocksr",
         {"method", "password", "obfs", "obfs_param", "protocol", "protocol_param", "network"},
         {{F::pick, "method", "aes-256-cfb"}, {F::text, "password", "p"}, {F::text, "obfs", "plain"}}},
        {"shadowtls",
         {"version", "password", "tls"},
         {{F::text, "version", "3"}, {F::text, "password", "p"}}},
        {"vmess",
         {"uuid", "security", "alter_id", "global_padding", "authenticated_length", "packet_encoding",
          "network", "tls", "multiplex", "transport"},
         {{F::text, "uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"},
          {F::pick, "security", "aes-128-gcm"},
          {F::text, "alter_id", "0"},
          {F::pick, "packet_encoding", "xudp"}}},
        {"vless",
         {"uuid", "flow", "packet_encoding", "network", "tls", "multiplex", "transport"},
         {{F::text, "uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"}, {F::text, "flow", "xtls-rprx-vision"}}},
        {"trojan",
         {"password", "network", "tls", "multiplex", "transport"},
         {{F::text, "password", "p"}, {F::pick, "network", "tcp"}}},
        {"socks",
         {"version", "username", "password", "network"},
         {{F::text, "version", "5"}, {F::text, "username", "u"}, {F::text, "password", "p"}}},
        {"http", {"username", "password", "path", "headers", "tls"}, {{F::text, "username", "u"}}},
        {"hysteria",
         {"server_ports", "hop_interval", "up", "up_mbps", "down", "down_mbps", "obfs", "auth", "auth_str",
          "recv_window_conn", "recv_window", "disable_mtu_discovery", "network", "tls", "turn_relay"},
         {{F::text, "up_mbps", "10"}, {F::text, "down", "50 Mbps"}, {F::text, "auth_str", "secret"}}},
        {"hysteria2",
         {"server_ports", "hop_interval", "up_mbps", "down_mbps", "password", "network", "brutal_debug",
          "obfs", "tls", "turn_relay"},
         {{F::text, "password", "p"},
          {F::entries, "server_ports", "2000:3000"},
          {F::text, "hop_interval", "30s"}}},
        {"wireguard",
         {"private_key", "peer_public_key", "pre_shared_key", "workers", "reserved", "mtu", "network",
          "local_address", "fake_packets", "fake_packets_size", "fake_packets_delay", "fake_packets_mode",
          "turn_relay"},
         {{F::text, "private_key", "eCwEkOM27+1ZijQsFrM447ziCe5Rg41cWn4eTX62WjT="},
          {F::text, "peer_public_key", "Cr8hWlKvtDt7nrvf+f0brNQQzabAqrjfBvas9pmowjo="},
          {F::text, "mtu", "1408"},
          {F::text, "reserved", "1,2,3"},
          {F::entries, "local_address", "10.0.0.2/32|fd00::2/128"}}},
        {"tuic",
         {"uuid", "password", "congestion_control", "udp_relay_mode", "udp_over_stream", "zero_rtt_handshake",
          "heartbeat", "network", "tls", "turn_relay"},
         {{F::text, "uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"},
          {F::text, "password", "p"},
          {F::pick, "congestion_control", "bbr"},
          {F::text, "heartbeat", "10s"}}},
        {"tor",
         {"executable_path", "data_directory", "extra_args", "torrc"},
         {{F::text, "data_directory", "tor-data"}, {F::entries, "extra_args", "--quiet"}}},
        {"ssh",
         {"user", "password", "private_key", "private_key_path", "private_key_passphrase", "host_key",
          "host_key_algorithms", "client_version", "udp_over_tcp"},
         {{F::text, "user", "root"},
          {F::text, "password", "p"},
          {F::entries, "host_key_algorithms", "ssh-ed25519"}}},
        {"anytls",
         {"password", "idle_session_check_interval", "idle_session_timeout", "min_idle_session", "tls"},
         {{F::text, "password", "p"},
          {F::text, "idle_session_timeout", "30s"},
          {F::text, "min_idle_session", "2"}}},
        {"mieru",
         {"server_ports", "username", "password", "multiplexing", "transport"},
         {{F::text, "username", "u"},
          {F::text, "password", "p"},
          {F::pick, "multiplexing", "MULTIPLEXING_LOW"},
          {F::text, "transport", "TCP"}}},
        {"naive",
         {"username", "password", "insecure_concurrency", "extra_headers", "stream_receive_window",
          "memory_limit", "quic_session_receive_window", "udp_over_tcp", "quic", "quic_congestion_control",
          "tls"},
         {{F::text, "username", "u"},
          {F::text, "password", "p"},
          {F::pick, "quic_congestion_control", "bbr2"}}},
    };
}

}  // namespace

class OutboundProtocolsTest : public OutboundEditorFixture {
protected:
    // Works on the form page and ends there again: the sheet closes on a choice, and the list
    // editor is left with back().
    void fill(const Fill& f)
    {
        const QString label = QString::fromUtf8(f.label);
        if (f.kind == Fill::text) {
            type(label, QString::fromUtf8(f.value));
        } else if (f.kind == Fill::pick) {
            ASSERT_TRUE(choose(label, QString::fromUtf8(f.value))) << f.value;
        } else {
            tap(label);
            // The list page's name holds the label, so this proves that the right row's editor
            // opened before entries go in.
            ASSERT_EQ(harness.topName(), "ListAddScreen:" + label);
            addEntries(QString::fromUtf8(f.value).split('|'));
            back();
        }
    }

    // Cuts behind the last row of the server card. If "server_port" is at index 3, mid(4) starts
    // at the first protocol row; without that row indexOf gives -1 and mid(0) returns all labels.
    QStringList protocolCard() const
    {
        QStringList all = labels();
        // The editor's own card (tag, type) and the server card come first.
        return all.mid(all.indexOf("server_port") + 1);
    }
};

// All protocols go into one profile, so each round also runs with the servers of the earlier
// rounds in place. A round adds a server, checks what was stored, reopens it, compares the rows
// and leaves without saving.
TEST_F(OutboundProtocolsTest, EveryProtocolIsAddedThroughItsCardAndOpensAgainAsSaved)
{
    auto profile = addProfile({});
    // Counts the servers saved so far. It makes the ports differ, 20000 for the first case and
    // 20001 for the second, so a reopened form that shows another server's port is noticed.
    int n = 0;
    for (const ProtocolCase& c : protocolCases()) {
        const QString name = QString::fromUtf8(c.type);
        SCOPED_TRACE(c.type);
        startAdd(profile);
        pickType(name);
        ASSERT_EQ(harness.topName(), "GroupScreen:add-edit:" + name);
        EXPECT_EQ(protocolCard(), c.card);
        test::saveScreenshot(navigator->window(), QStringLiteral("group_outbound_add_%1").arg(name));
        if (name == "vmess" || name == "wireguard" || name == "hysteria2")
            harness.grabBoth(QStringLiteral("group_outbound_add_%1").arg(name));

        type("tag", QStringLiteral("%1 server").arg(name));
        type("server", QStringLiteral("127.0.0.1"));
        type("server_port", QString::number(20000 + n));
        for (const Fill& f : c.fills)
            fill(f);
        done();
        // Checked before finished(), so a refused save fails with the alert's text and not just
        // with an editor that is still open.
        ASSERT_EQ(alertText(), QString()) << "every required field was given";
        ASSERT_TRUE(finished());
        ASSERT_TRUE(answer());
        // n goes up at the end of the round, so the server just added makes it n + 1.
        ASSERT_EQ(profile->servers.size(), n + 1);
        const ProxyConfigPtr added = profile->servers.last();
        EXPECT_EQ(added->type(), name);
        EXPECT_THAT(schemaFaults(*added), ::testing::IsEmpty()) << added->raw()->dump();

        // Starts a new Outcome, so the finished() below speaks of this edit and not of the add.
        startEdit(profile, added);
        ASSERT_EQ(harness.topName(), "GroupScreen:edit:" + name);
        // The tor outbound starts its own client: the core takes no server for it.
        if (name != "tor") {
            EXPECT_EQ(shown("server_port"), QString::number(20000 + n));
        }
        for (const Fill& f : c.fills) {
            // The value is the table's own "|" notation, which is not the text of a row.
            if (f.kind == Fill::entries)
                continue;
            EXPECT_EQ(shown(QString::fromUtf8(f.label)), QString::fromUtf8(f.value)) << f.label;
        }
        // Nothing was changed, so going back must end the call without an alert in between.
        back();
        ASSERT_TRUE(finished());
        ++n;
    }
}

// A default shown in an empty row is only a display. For each type the test reads it, counts the
// choices, and then tries to save with the protocol's own fields left empty.
TEST_F(OutboundProtocolsTest, MethodAndSecurityRowsShowTheirDefaultWhileEmpty)
{
    struct Case {
        const char* type;
        const char* label;
        const char* shownEmpty;
        int choices;
        const char* missing;  // the add check's first missing field with server and port given
    };
    // The shadowsocks row shows "none", yet the add check still reports the method as missing, so
    // the default doesn't count as input. For shadowsocksr the first complaint is the password, so
    // an empty method passes there.
    const Case cases[] = {
        {"shadowsocks", "method", "none", 18, "Encryption Method"},
        {"shadowsocksr", "method", "none", 10, "Password"},
        {"vmess", "security", "auto", 6, "UUID"},
    };
    auto profile = addProfile({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        startAdd(profile);
        pickType(QString::fromUtf8(c.type));
        EXPECT_EQ(shown(c.label), c.shownEmpty);
        QString marked;
        // The local variable hides the method of the same name, hence the `this->`.
        const QStringList offered = this->offered(c.label, &marked);
        EXPECT_EQ(offered.size(), c.choices);
        EXPECT_FALSE(offered.contains(QString())) << "no empty choice";
        // With server, port and tag given, the alert can only be about a field of the protocol.
        type("server", "h");
        type("server_port", "1");
        type("tag", "t");
        done();
        EXPECT_EQ(alertText(), QString::fromUtf8(c.missing) + " is required");
        closeAlert();
        // The refused save left the editor open, so the add has to be ended here before the next
        // type starts.
        back();
        ASSERT_TRUE(finished());
    }
    // Neither the refused saves nor the way back may leave a server behind.
    EXPECT_TRUE(profile->servers.isEmpty());
}

// The fragment row exists only while TLS is on. Each type is taken through off, on and off again,
// with the fragment page filled in between, so the row has to vanish even when it holds data.
TEST_F(OutboundProtocolsTest, TlsFragmentAndObfsRowsFollowTheirObjects)
{
    auto profile = addProfile({});
    for (const char* t : {"hysteria2", "tuic", "trojan", "http", "shadowtls"}) {
        SCOPED_TRACE(t);
        startAdd(profile);
        pickType(QString::fromUtf8(t));
        EXPECT_FALSE(labels().contains("tls_fragment"));
        // The switch is on the TLS page, so the form's rows can be read again only after back().
        tap("tls");
        flip("enabled");
        back();
        const QStringList card = protocolCard();
        ASSERT_TRUE(card.contains("tls_fragment"));
        EXPECT_EQ(card.indexOf("tls_fragment"), card.indexOf("tls") + 1) << "directly after tls";
        tap("tls_fragment");
        ASSERT_EQ(harness.topName(), "GroupScreen:tls_fragment");
        flip("enabled");
        type("size", "10-20");
        back();
        tap("tls");
        // The second flip of the same switch, so TLS is off again.
        flip("enabled");
        back();
        EXPECT_FALSE(labels().contains("tls_fragment")) << "hidden again once TLS is off";
        back();
        ASSERT_TRUE(finished());
    }

    // The Hysteria2 obfuscation page starts empty and stays attached.
    startAdd(profile);
    pickType("hysteria2");
    tap("obfs");
    ASSERT_EQ(harness.topName(), "GroupScreen:obfs");
    EXPECT_EQ(labels(), (QStringList{"type", "password"}));
    EXPECT_EQ(shown("type"), "");
    type("type", "salamander");
    type("password", "obfs-secret");
    back();
    for (const char* field : {"tag", "server", "server_port", "password"})
        type(field, QStringLiteral("7"));
    done();
    ASSERT_TRUE(finished());
    // at() throws when the key is absent, so the test also fails if the object was filled but not
    // attached to the server.
    const Json obfs = profile->servers.last()->raw()->at("obfs");
    EXPECT_EQ(obfs.value("type", ""), "salamander");
    EXPECT_EQ(obfs.value("password", ""), "obfs-secret");
}

// Starts from a stored type the sheet doesn't offer, then walks through the types in an order that
// tells a kept object from a new one.
TEST_F(OutboundProtocolsTest, TransportTypeSwitches)
{
    auto profile = addProfile({Json::parse(R"({"type":"vless","tag":"V","server":"h","server_port":1,
        "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","transport":{"type":"meek","url":"x"}})")});
    startEdit(profile, profile->servers[0]);
    tap("transport");
    ASSERT_EQ(harness.topName(), "GroupScreen:transport");
    EXPECT_EQ(shown("type"), "meek") << "an unknown stored type is shown as it is";
    test::saveScreenshot(navigator->window(), QStringLiteral("group_outbound_transport"));
    EXPECT_EQ(labels(), QStringList{"type"});
    // offered() writes only when a tile is marked, so the preset still standing afterwards means
    // that no tile was.
    QString marked = QStringLiteral("<none>");
    EXPECT_EQ(offered("type", &marked), (QStringList{"http", "ws", "quic", "grpc", "httpupgrade", "xhttp"}));
    EXPECT_EQ(marked, "<none>");

    // wsPath is null for types without a WebSocket page; an empty string still opens the page and
    // expects an empty path.
    struct Step {
        const char* pick;
        QStringList rows;    // the transport page afterwards
        const char* wsPath;  // the WebSocket page's path afterwards, when it has one
    };
    // Each step builds on the one before. The first ws page is empty and gets "/kept", the second
    // still shows it, grpc drops the object, and the fourth step finds an empty path again.
    const Step steps[] = {
        {"ws", {"type", "ws"}, ""},
        {"ws", {"type", "ws"}, "/kept"},  // the same type again keeps its object
        {"grpc", {"type", "grpc"}, nullptr},
        {"ws", {"type", "ws"}, ""},  // ws, grpc, ws: a fresh WebSocket object
        {"http", {"type", "http"}, nullptr},
        {"quic", {"type"}, nullptr},  // quic has no options page
        {"httpupgrade", {"type", "httpupgrade"}, nullptr},
        {"xhttp", {"type", "xhttp"}, nullptr},
    };
    // Lets the path be typed on the first WebSocket page only. Typed again later, it would blur
    // whether an object was kept or made new.
    bool first = true;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.pick);
        ASSERT_TRUE(choose("type", QString::fromUtf8(s.pick)));
        EXPECT_EQ(shown("type"), s.pick);
        EXPECT_EQ(labels(), s.rows);
        if (s.wsPath) {
            tap("ws");
            ASSERT_EQ(harness.topName(), "GroupScreen:ws");
            EXPECT_EQ(shown("path"), s.wsPath);
            if (first)
                type("path", "/kept");
            first = false;
            back();
        }
    }
    back();
    done();
    ASSERT_TRUE(finished());
    // Only the last type may remain, without the path typed on the WebSocket page.
    const Json transport = profile->servers[0]->raw()->at("transport");
    EXPECT_EQ(transport.at("type"), "xhttp");
    EXPECT_FALSE(transport.contains("path"));
}

// First checks the rows of each transport's page, then how number rows treat values beyond 64
// bits, and last that a switch of type drops what was entered for the former one.
TEST_F(OutboundProtocolsTest, TransportPagesAndTheirNumberRows)
{
    auto profile = addProfile({Json::parse(R"({"type":"vmess","tag":"M","server":"h","server_port":1,
        "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"auto"})")});
    startEdit(profile, profile->servers[0]);
    tap("transport");
    struct Page {
        const char* type;
        QStringList rows;
    };
    const Page pages[] = {
        {"ws", {"path", "headers", "max_early_data", "early_data_header_name"}},
        {"grpc", {"service_name", "permit_without_stream"}},
        {"http", {"host", "method", "path", "headers"}},
        {"httpupgrade", {"host", "path", "headers"}},
        {"xhttp",
         {"mode", "host", "path", "headers", "domain_strategy", "x_padding_bytes", "no_grpc_header",
          "no_sse_header", "sc_max_each_post_bytes", "sc_min_posts_interval_ms", "sc_max_buffered_posts",
          "sc_stream_up_server_secs", "xmux", "download"}},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.type);
        ASSERT_TRUE(choose("type", QString::fromUtf8(p.type)));
        // The row that opens a transport's page has the same key as the type, so one string serves
        // for the choice, the row and the page name.
        tap(QString::fromUtf8(p.type));
        ASSERT_EQ(harness.topName(), QStringLiteral("GroupScreen:") + p.type);
        EXPECT_EQ(labels(), p.rows);
        test::saveScreenshot(navigator->window(), QStringLiteral("group_outbound_transport_%1").arg(p.type));
        back();
    }

    // The WebSocket early-data row holds 64-bit integers only; the xmux keep-alive row any number.
    ASSERT_TRUE(choose("type", "ws"));
    tap("ws");
    // Twenty nines are more than 9223372036854775807, the largest signed 64-bit integer, which has
    // nineteen digits.
    type("max_early_data", "99999999999999999999");
    tap("headers");
    ASSERT_EQ(harness.topName(), "MapStringAndListAddScreen");
    back();
    // The first back() left the headers editor, this one leaves the WebSocket page; the type row
    // is on the transport page.
    back();
    ASSERT_TRUE(choose("type", "xhttp"));
    tap("xhttp");
    EXPECT_EQ(topPage()->pageView()->cards().size(), 2) << "the download row has a card of its own";
    tap("xmux");
    ASSERT_EQ(harness.topName(), "GroupScreen:xmux");
    type("h_keep_alive_period", "99999999999999999999");
    test::saveScreenshot(navigator->window(), QStringLiteral("group_outbound_transport_xmux"));
    back();
    // This row is on the xhttp page, so the xmux page had to be left first.
    type("sc_max_buffered_posts", "30");
    tap("download");
    ASSERT_EQ(harness.topName(), "GroupScreen:download");
    // The download page has its own server and port rows. They share their keys with the server
    // card, but only the top page is searched, so the edits below go to the download object.
    EXPECT_EQ(labels(), (QStringList{"server", "server_port", "detour", "tls"}));
    type("server", "down.example.org");
    type("server_port", "8443");
    test::saveScreenshot(navigator->window(), QStringLiteral("group_outbound_transport_download"));
    harness.grabBoth(QStringLiteral("group_outbound_transport_download"));
    // Three steps back, from download to xhttp to transport to the form, since the test saves from
    // the form.
    back();
    back();
    back();
    done();
    ASSERT_TRUE(finished());
    const Json transport = profile->servers[0]->raw()->at("transport");
    EXPECT_EQ(transport.at("type"), "xhttp");
    // Compared with a number, so a value stored as the string "30" would fail.
    EXPECT_EQ(transport.at("sc_max_buffered_posts"), 30);
    // As a double, twenty nines round to 1e20: neighbouring doubles are 16384 apart at that size,
    // so a difference of 1 is lost.
    EXPECT_EQ(transport.at("xmux").at("h_keep_alive_period"), 1e20);
    EXPECT_EQ(transport.at("download").at("server"), "down.example.org");
    EXPECT_EQ(transport.at("download").at("server_port"), 8443);
    EXPECT_FALSE(transport.contains("max_early_data")) << "the WebSocket slot went with the switch";

    // The same twenty nines in the 64-bit early-data row store nothing.
    startEdit(profile, profile->servers[0]);
    tap("transport");
    ASSERT_TRUE(choose("type", "ws"));
    tap("ws");
    // A valid number goes in first, so the check below shows that an oversized one also removes
    // the earlier value and doesn't leave 2048 in place.
    type("max_early_data", "2048");
    type("max_early_data", "99999999999999999999");
    back();
    back();
    done();
    ASSERT_TRUE(finished());
    EXPECT_FALSE(profile->servers[0]->raw()->at("transport").contains("max_early_data"));
}

// New names are chosen to sort before or after the stored ones, and the results are compared as
// text, so the order of the keys counts as well as their values.
TEST_F(OutboundProtocolsTest, HeaderAndTorrcMapsComeBackInTheEditorsOrder)
{
    auto profile = addProfile({Json::parse(R"({"type":"http","tag":"H","server":"h","server_port":1,
                                               "headers":{"Zeta":["1"]}})"),
                               Json::parse(R"({"type":"tor","tag":"T","torrc":{"ClientOnly":"1"}})")});
    // Rows count from 0. A failed ASSERT leaves only the lambda, so the page or dialog is checked
    // after each call.
    const auto tapEntry = [&](int row) {
        auto* list = harness.inTop<EditorListView>(QStringLiteral("entryList"));
        ASSERT_NE(list, nullptr);
        test::click(list->viewport(), list->textPoint(row));
        settle();
    };

    startEdit(profile, profile->servers[0]);
    tap("headers");
    ASSERT_EQ(harness.topName(), "MapStringAndListAddScreen");
    addEntries({"Alpha"});
    // The stored "Zeta" is row 0, so the entry just added is row 1.
    tapEntry(1);
    ASSERT_EQ(harness.topName(), "ListAddScreen:Alpha");
    addEntries({"x", "y"});
    back();
    // The first back() leaves the value list of "Alpha", this one the map editor; done() is then
    // pressed on the form.
    back();
    done();
    ASSERT_TRUE(finished());
    // "Zeta" stays ahead of "Alpha": a map that sorted its keys would write them the other way
    // round and fail here.
    EXPECT_EQ(profile->servers[0]->raw()->at("headers").dump(), R"({"Zeta":["1"],"Alpha":["x","y"]})");

    startEdit(profile, profile->servers[1]);
    tap("torrc");
    ASSERT_EQ(harness.topName(), "MapStringAndStringAddScreen");
    addEntries({"Log"});
    tapEntry(1);
    // A torrc entry holds a single string, so tapping it opens a text dialog, where a header entry
    // opens a list page.
    QDialog* value = harness.topDialog();
    ASSERT_NE(value, nullptr);
    auto* field = value->findChild<QLineEdit*>(QStringLiteral("textField"));
    field->setText(QStringLiteral("notice stdout"));
    // setText alone doesn't report a user's edit, so the signal is sent by hand before the dialog
    // is confirmed.
    Q_EMIT field->textEdited(field->text());
    test::click(value->findChild<QPushButton*>(QStringLiteral("okButton")));
    settle();
    back();
    done();
    ASSERT_TRUE(finished());
    // The stored option stays first and unchanged, and the new one follows it.
    EXPECT_EQ(profile->servers[1]->raw()->at("torrc").dump(), R"({"ClientOnly":"1","Log":"notice stdout"})");
}
