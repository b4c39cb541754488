/*
 * Checks translated texts at each level they pass through: template parsing, a table built from
 * JSON, and the accessors and key-path lookup on top of it. A table is built with the English one
 * as fallback, so a missing or faulty key reads in English while its links still read the table's
 * own texts. The catalogue supplies key paths and parameter names by index, and several tests walk
 * it so that newly added keys are covered too. One test switches the static table directory and
 * must put it back, because the setting outlives the test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>

#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "i18n/locale_settings.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace {

// Uses the synchronous build, so a test can have the English texts at once without running the
// event loop, unlike the German build further down, which goes through test::run.
std::shared_ptr<const Translations> english()
{
    return buildTranslationsSync(AppLocale::en);
}

// Looks a text up by its key path. An unknown path and a text that takes parameters both give the
// marker string instead of a failure here, so the caller's EXPECT_EQ reports it next to the
// expected text.
QString textAt(const Translations& t, const QString& path)
{
    // The value needs a name of its own: get_if returns a pointer into it, which would dangle if
    // it pointed into a temporary.
    const TextValue v = t[path];
    const QString* text = std::get_if<QString>(&v);
    return text ? *text : QStringLiteral("<not a text>");
}

// The English table as the generator and the runtime read it.
QList<std::pair<QString, QList<TextTemplatePiece>>> englishTemplates()
{
    // The path is a Qt resource, so this reads the table linked into the test program rather than
    // a file on disk. EXPECT is used because ASSERT macros return without a value and do not
    // compile in a function that returns one.
    QFile file(QStringLiteral(":/i18n/strings_en.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const auto json = JsonUtils::parse(file.readAll());
    // A list keeps the entries in the order the parsed object yields them. The catalogue test
    // compares by position, so this order matters.
    QList<std::pair<QString, QList<TextTemplatePiece>>> out;
    for (auto it = json->begin(); it != json->end(); ++it)
        out.append({QString::fromStdString(it.key()),
                    parseTextTemplate(QString::fromStdString(it.value().get<std::string>())).value()});
    return out;
}

}  // namespace

// Expected texts have their links already filled in: "isp.bind" must read "Bind To [VPN Provider]
// ", with the linked name between the brackets and the trailing space kept.
TEST(EnglishTexts, LinkedTextsReadTheirLinkedKeys)
{
    const auto t = english();
    const std::pair<const char*, const char*> cases[] = {
        {"meta.noProfileGotAutoBackup",
         "If data such as [My Profiles] is lost, you can restore it from [Backup and Sync-Auto backup] or "
         "other "
         "backup sources (such as iCloud or Webdav, etc.)"},
        {"meta.staticIPTips", "You need to enable [TUN HijackDNS] or [Resolve Inbound Domain names]."},
        {"meta.profileAddWrapSuccess", "Profile generated successfully, please go to [My Profiles] to view"},
        {"meta.outletIpByDirect", "IP:Direct"},
        {"SettingsScreen.disableISPDiversionGroup", "Disable [VPN Provider] Diversion Rules"},
        {"SettingsScreen.dnsEnableProxyResolveMode", "[Proxy Traffic] Resolve Channel"},
        {"SettingsScreen.dnsTypeResolverTips", "Domain name resolution for [DNS Server]"},
        {"SettingsScreen.dnsTypeDirect", "Direct Traffic"},
        {"SettingsScreen.dnsTypeProxy", "Proxy Traffic"},
        {"SettingsScreen.mergePerapp", "Merge local [Per-App Proxy] lists"},
        {"AboutScreen.allowRemoteAccessPprof", "Allow remote access to pprof Panel"},
        {"AboutScreen.allowRemoteAccessHtmlBoard", "Allow remote access to Online Panel"},
        {"proxyStrategy.perferProxy", "Prefer Current Selected"},
        {"proxyStrategy.onlyDirect", "Only Direct"},
        {"dnsProxyResolveMode.proxy", "Current Selected"},
        {"reloadReason.latencyTest", "Latency Checks-Automatically remove servers that fail latency tests"},
        {"isp.bind", "Bind To [VPN Provider] "},
        {"diversionRulesKeep", "Keep [VPN Provider] Diversion Rules"},
        {"main.tray.menuOpen", "Open"},
        {"locales.zh-CN", "简体中文"},
        {"routeFinal", "final"},
    };
    // The expected bytes are decoded as UTF-8 because the table holds a Chinese language name. The
    // path is streamed so that a failure names its row.
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(textAt(*t, path), QString::fromUtf8(expected)) << path;

    // The typed accessors read the same texts.
    EXPECT_EQ(t->proxyStrategy.onlyDirect(), "Only Direct");
    EXPECT_EQ(t->main.tray.menuExit(), "Exit");
    // The accessors for "auto" and "export" end in an underscore because both words are C++
    // keywords.
    EXPECT_EQ(t->theme.auto_(), "Auto");
    EXPECT_EQ(t->meta.export_(), "Export");
    // Three parts after the split mean exactly two line breaks, so the tip has one line per mode;
    // the checks below look at the start of each line.
    EXPECT_EQ(t->dnsProxyResolveModeTips().split('\n').size(), 3);
    EXPECT_TRUE(t->dnsProxyResolveModeTips().startsWith("[Current Selected]: Connect to the DNS server"));
    EXPECT_TRUE(t->dnsProxyResolveModeTips().contains("\n[Direct]: Connect directly"));
    EXPECT_TRUE(t->dnsProxyResolveModeTips().contains("\n[FakeIP]: The proxy server"));
}

// Arguments are passed as a struct with designated initializers. C++20 wants these in the order
// the members are declared, so .sp stands before .hp and .p0 before .p; swapping them stops the
// test from compiling.
TEST(EnglishTexts, ParametersAreInsertedByName)
{
    const auto t = english();
    EXPECT_EQ(t->meta.appNotifyWithReason({.p = "Reconnect", .p1 = "Profile Update"}),
              "Action:Reconnect\nReason:Profile Update");
    // The same parameter style takes a number here and a string in the next check. 1500 is
    // inserted as plain digits, without a thousands separator.
    EXPECT_EQ(t->meta.queryLimit({.p = 1500}), "Display up to 1500 data");
    EXPECT_EQ(t->meta.updateFailed({.p = QStringLiteral("timeout")}), "Update failed:timeout");
    // The first argument is itself a translated text. The brackets belong to the template, so
    // "Port" and "99999" give "Invalid [Port]:99999".
    EXPECT_EQ(t->DiversionGroupCustomEditScreen.invalid({.p0 = t->meta.port(), .p = "99999"}),
              "Invalid [Port]:99999");
    EXPECT_EQ(t->DiversionGroupCustomEditScreen.invalidPackageId({.p = "com.x"}),
              "Invalid [App Package Id]:com.x");
    EXPECT_EQ(t->NetCheckScreen.dnsOk({.p1 = "example.com", .p2 = "final", .p3 = 42, .p4 = "1.2.3.4"}),
              "[example.com]DNS query succeeded\nDNS Rule:[final]\nLatency:[42 ms]\nAddress:[1.2.3.4]");
    EXPECT_EQ(t->NetCheckScreen.dnsFailed({.p1 = "a.b", .p2 = "r", .p3 = "e"}),
              "[a.b]DNS query failed\nDNS Rule:[r]\nError:[e]");
    EXPECT_EQ(t->NetCheckScreen.outboundFailed({.p1 = "s", .p2 = "e"}), "[s] connection failed\nError:[e]");
    EXPECT_EQ(t->HomeScreen.systemProxyTips({.sp = 3066, .hp = 3067}), "socks:3066,http(s):3067");
    EXPECT_EQ(t->SettingsScreen.clusterAllowOtherHostsConnectTips({.ip = "127.0.0.1", .port = 3050}),
              "http://127.0.0.1:3050/get_proxies");
    EXPECT_EQ(t->HomeScreen.tooMuchServers2({.p = 3000, .p1 = 2000}),
              "Too many proxy servers [3000>2000] may cause slow or inaccessible connections");
    // Arguments go in as they are: no escaping, no placeholder expansion inside them.
    EXPECT_EQ(t->isp.faq({.p = "{p}{@meta.isp}"}), "FAQ[{p}{@meta.isp}]");
}

// Looks up every key by its path at run time, then every language name. The result is a variant: a
// plain text, a function for a text with parameters, or monostate for a path that names nothing.
TEST(EnglishTexts, KeyPathLookupCoversTheCatalogueAndNothingElse)
{
    const auto t = english();
    int paths = 0;
    for (int key = 0; key < TextCatalog::keyCount; ++key) {
        const QString path = QString::fromUtf8(TextCatalog::keys[key].path);
        const TextValue v = (*t)[path];
        EXPECT_FALSE(std::holds_alternative<std::monostate>(v)) << path.toStdString();
        ++paths;
    }
    // Language names are reached through a map from tag to name, and lookup by "locales." plus the
    // tag has to agree with it.
    for (const auto& [tag, name] : t->locales()) {
        EXPECT_EQ(textAt(*t, "locales." + tag), name);
        ++paths;
    }
    // The total is the number of catalogue keys plus the number of language names. Adding a key or
    // a language means changing this number as well.
    EXPECT_EQ(paths, 748);

    // None of these may resolve: names of groups rather than texts, a language tag that is not
    // listed, an empty path, a trailing dot, different letter case, and a path that goes on past a
    // text.
    for (const char* unknown : {"meta", "main", "main.tray", "locales", "locales.nb", "meta.nothing", "",
                                "meta.", "META.tips", "routeFinal.x"})
        EXPECT_TRUE(std::holds_alternative<std::monostate>((*t)[unknown])) << unknown;

    // Kept in a variable because f points into it and is used until the last call below.
    const TextValue fn = (*t)["meta.updateFailed"];
    const TextFunction* f = std::get_if<TextFunction>(&fn);
    // ASSERT rather than EXPECT, since the next lines dereference f.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->parameterNames(), QStringList{"p"});
    // Arguments go in by name at run time, as text or as a number: 7 becomes "7". The result is
    // optional because the compiler cannot check the names here as it does for the accessors.
    EXPECT_EQ((*f)({{"p", "word"}}), std::optional<QString>("Update failed:word"));
    EXPECT_EQ((*f)({{"p", 7}}), std::optional<QString>("Update failed:7"));
    EXPECT_EQ((*f)({}), std::nullopt);  // every parameter is required

    const TextValue two = (*t)["HomeScreen.systemProxyTips"];
    ASSERT_TRUE(std::holds_alternative<TextFunction>(two));
    // The names come back in declared order, sp before hp, and not sorted.
    EXPECT_EQ(std::get<TextFunction>(two).parameterNames(), (QStringList{"sp", "hp"}));
}

// Compares the catalogue with the English JSON: same number of keys, same order, same parameters.
// A key added, moved or given another parameter on one side alone fails here.
TEST(TextCatalogue, TheAccessorsFollowTheEnglishTable)
{
    const auto templates = englishTemplates();
    // Has to stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(templates.size(), TextCatalog::keyCount);
    for (int key = 0; key < templates.size(); ++key) {
        const auto& [path, pieces] = templates[key];
        EXPECT_EQ(path, QString::fromUtf8(TextCatalog::keys[key].path));
        // Collects each parameter name once, however often the text uses it.
        QStringList used;
        for (const auto& piece : pieces)
            if (piece.kind == TextTemplatePiece::Kind::param && !used.contains(piece.value))
                used.append(piece.value);
        QStringList declared = TextCatalog::paramNames(key);
        // Both lists are sorted because a text may use its parameters in another order than they
        // are declared; only the set of names has to agree.
        used.sort();
        declared.sort();
        EXPECT_EQ(used, declared) << path.toStdString();
    }
}

// Holds for every table the program carries, whatever keys are added later: each key gives a text
// in which every argument shows up, links stay inside the catalogue and never go round in a circle.
TEST(TextCatalogue, EveryTableResolvesEveryKeyWithoutCircles)
{
    // Held for the whole loop, since fromJson receives just a raw pointer to the English table.
    const auto english = TextTable::english();
    const QStringList files = QDir(":/i18n").entryList({"strings_*.json"}, QDir::Files);
    // Guards against an empty directory listing, with which the loop would check nothing and still
    // pass.
    ASSERT_TRUE(files.contains("strings_en.json"));
    for (const QString& file : files) {
        QFile in(":/i18n/" + file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << file.toStdString();
        QStringList problems;
        // The English file takes the same path as the others, with English as its own fallback.
        // Any entry in problems counts as a failure for a shipped table.
        const auto table = TextTable::fromJson(in.readAll(), english.get(), &problems);
        ASSERT_NE(table, nullptr) << file.toStdString();
        EXPECT_EQ(problems, QStringList{}) << file.toStdString();
        for (int key = 0; key < TextCatalog::keyCount; ++key) {
            // format takes its arguments by position, in the order of paramNames. Each one is its
            // name in double angle brackets, such as <<sp>>, because a bare "p" would be found in
            // many ordinary words and prove nothing.
            QStringList args;
            for (const QString& name : TextCatalog::paramNames(key))
                args.append(QStringLiteral("<<%1>>").arg(name));
            const QString out = table->format(key, args);
            const std::string where = file.toStdString() + " " + TextCatalog::keys[key].path;
            EXPECT_FALSE(out.trimmed().isEmpty()) << where;
            for (const QString& arg : args)
                EXPECT_TRUE(out.contains(arg)) << where << " lacks " << arg.toStdString();
        }
    }
}

// Builds chains in which each text links twice to the next, so the size doubles at every step.
// Composing each link separately would take exponential time; the test ends quickly only if a
// composed text is reused and the length is limited.
TEST(TextCatalogue, LinksFannedOutToTheSameKeyAreComposedOnce)
{
    // Plain keys, in catalogue order, to chain together.
    QStringList chain;
    // An empty params string marks a key without parameters. Others are skipped because a link to
    // a text with parameters is rejected. 48 keys are enough for the longest chain below.
    for (int key = 0; key < TextCatalog::keyCount && chain.size() < 48; ++key)
        if (!*TextCatalog::keys[key].params)
            chain.append(QString::fromUtf8(TextCatalog::keys[key].path));
    ASSERT_EQ(chain.size(), 48);

    // A chain of n keys would give 2^(n-1) characters: 1 for one key, 2 for two, 2^11 = 2048 for
    // twelve. With 32 keys it would be 2^31 and with 48 keys 2^47, so there only an upper limit is
    // checked.
    const struct {
        int length;              // keys in the chain, each linking twice to the next
        qsizetype expectedSize;  // -1: only bounded
    } cases[] = {{1, 1}, {2, 2}, {12, 2048}, {32, -1}, {48, -1}};
    for (const auto& c : cases) {
        nlohmann::json json = nlohmann::json::object();
        // Links every key but the last to its successor. For a length of 1 the loop does not run,
        // and the first key is the plain "x" set below.
        for (int i = 0; i + 1 < c.length; ++i)
            json[chain[i].toStdString()] =
                "{@" + chain[i + 1].toStdString() + "}{@" + chain[i + 1].toStdString() + "}";
        json[chain[c.length - 1].toStdString()] = "x";
        QStringList problems;
        const auto table = TextTable::fromJson(QByteArray::fromStdString(json.dump()),
                                               TextTable::english().get(), &problems);
        ASSERT_NE(table, nullptr);
        const QString out = table->text(TextCatalog::indexOf(chain[0]));
        // Every character must be an x, so neither a piece of link syntax nor an English fallback
        // text may end up in the result, even when it is cut.
        EXPECT_EQ(out.count(u'x'), out.size()) << c.length;
        if (c.expectedSize >= 0)
            EXPECT_EQ(out.size(), c.expectedSize) << c.length;
        else
            EXPECT_LE(out.size(), qsizetype(1) << 17) << c.length;  // cut, not grown without bound
        // A long chain is not a circle and must not be reported as one.
        EXPECT_EQ(problems.filter("circle"), QStringList{}) << c.length;
    }
}

// Reads a German fixture table that has gaps on purpose and checks German texts, English fallbacks
// and texts that mix the two.
TEST(OtherLanguages, LinkedTextsReadTheirOwnLanguageAndGapsShowEnglish)
{
    // The directory is set before the tables are reset, so the build that follows reads the
    // fixtures. Both calls change static state shared with the other tests.
    Translations::setTableDirForTest(test::testDataDir() + QStringLiteral("/i18n/fixtures/tables"));
    Translations::resetTablesForTest();
    const auto de = test::run(buildTranslations(AppLocale::de));
    EXPECT_EQ(de->locale(), AppLocale::de);
    EXPECT_EQ(de->isp.bind(), "An [VPN-Anbieter] binden");
    EXPECT_EQ(de->isp.invalidOrExpired(), "[VPN-Anbieter] Invalid or expired");  // English text, German link
    EXPECT_EQ(de->proxyStrategy.onlyDirect(), "Nur Direct");
    EXPECT_EQ(de->meta.tips(), "Info");
    // The German text names the value first and the field second, the reverse of the English one.
    // Arguments bound by name allow this without any change in the caller.
    EXPECT_EQ(de->DiversionGroupCustomEditScreen.invalid({.p0 = "Port", .p = "x"}),
              QString::fromUtf8("x ist kein gültiger Wert für [Port]"));
    EXPECT_EQ(textAt(*de, "locales.de"), "Deutsch");
    // Language names do not depend on the current language; each one is written in its own.
    EXPECT_EQ(de->locales(), english()->locales());
    // English stays English.
    EXPECT_EQ(english()->isp.bind(), "Bind To [VPN Provider] ");
    // Undoes the setup, so tests that run later do not read the fixture tables.
    Translations::resetTablesForTest();
    Translations::setTableDirForTest({});
}

// Gives one table many kinds of fault at once. Each faulty key falls back by itself, while the
// good "meta.isp" stays in use.
TEST(OtherLanguages, FaultyKeysFallBackToEnglishOneByOne)
{
    QStringList problems;
    const auto table = TextTable::fromJson(QByteArray(R"({
        "meta.isp": "Anbieter",
        "meta.only": "Nur {p}",
        "meta.updateFailed": "Fehler",
        "meta.addFailed": "Fehler {p",
        "meta.tips": 5,
        "meta.prefer": "{@meta.nothing}",
        "meta.enable": "{@meta.updateFailed}",
        "outboundRuleMode.direct": "{@outboundRuleMode.block}",
        "outboundRuleMode.block": "{@outboundRuleMode.direct}",
        "meta.invented": "x"
    })"),
                                           TextTable::english().get(), &problems);
    ASSERT_NE(table, nullptr);
    // Built straight from the table, so neither files nor the table directory are involved.
    const Translations t(AppLocale::de, table);
    EXPECT_EQ(t.meta.isp(), "Anbieter");
    EXPECT_EQ(t.meta.only(), "Only");                               // unknown parameter
    EXPECT_EQ(t.meta.updateFailed({.p = "x"}), "Update failed:x");  // parameter dropped
    EXPECT_EQ(t.meta.addFailed({.p = "x"}), "Add failed:x");        // malformed
    EXPECT_EQ(t.meta.tips(), "Info");                               // not a text
    EXPECT_EQ(t.meta.prefer(), "Prefer");                           // unknown link
    EXPECT_EQ(t.meta.enable(), "Enable");                           // link to a text with parameters
    // A circle of links is broken, and reading ends.
    const QString direct = t.outboundRuleMode.direct();
    // Breaking one link is enough. If "direct" falls back to "Direct", "block" still links to it
    // and reads "Direct" too; if "block" is the one that falls back, both read "Block". The check
    // accepts either choice.
    const QString block = t.outboundRuleMode.block();
    EXPECT_TRUE(direct == "Direct" || block == "Block") << direct.toStdString() << block.toStdString();
    // The text is missing from the table and comes from English, but its link reads the table's
    // "Anbieter".
    EXPECT_EQ(t.SettingsScreen.disableISPDiversionGroup(), "Disable [Anbieter] Diversion Rules");
    // Each faulty key is reported exactly once, in a message that starts with its path and a
    // colon. The two keys of the circle are left out here because they share one message, counted
    // below.
    for (const char* key : {"meta.only", "meta.updateFailed", "meta.addFailed", "meta.tips", "meta.prefer",
                            "meta.enable", "meta.invented"}) {
        const QString prefix = QString::fromUtf8(key) + ':';
        EXPECT_EQ(std::count_if(problems.begin(), problems.end(),
                                [&](const QString& p) { return p.startsWith(prefix); }),
                  1)
            << key;
    }
    EXPECT_EQ(problems.filter("links go round in a circle").size(), 1);

    // A file whose top level is not an object, or that is not valid JSON, gives no table at all,
    // in contrast to a single bad key.
    EXPECT_EQ(TextTable::fromJson("[1, 2]", TextTable::english().get()), nullptr);
    EXPECT_EQ(TextTable::fromJson("{", TextTable::english().get()), nullptr);
}

// The parser splits a text into literals, parameters and links. Doubled braces stand for one brace
// and join the surrounding literal, and spaces are kept.
TEST(TextTemplates, ParseLiteralsParametersLinksAndBraces)
{
    using K = TextTemplatePiece::Kind;
    EXPECT_EQ(
        parseTextTemplate("Bind To [{@meta.isp}] "),
        (QList<TextTemplatePiece>{{K::literal, "Bind To ["}, {K::link, "meta.isp"}, {K::literal, "] "}}));
    EXPECT_EQ(parseTextTemplate("{p0}:{p}"),
              (QList<TextTemplatePiece>{{K::param, "p0"}, {K::literal, ":"}, {K::param, "p"}}));
    EXPECT_EQ(parseTextTemplate("a {{b}} c"), (QList<TextTemplatePiece>{{K::literal, "a {b} c"}}));
    // An empty text is valid and has no pieces; it is not the nullopt of a parse failure.
    EXPECT_EQ(parseTextTemplate(""), QList<TextTemplatePiece>{});
    // Covers unclosed and unopened braces, empty names, a name that starts with a digit or
    // contains a hyphen, and link paths with an empty segment.
    for (const char* bad :
         {"{", "}", "a{p", "{}", "{1p}", "{p-1}", "{@}", "{@meta..isp}", "{@meta.isp.}", "x}y"}) {
        // A failed parse must also give a reason, which is declared inside the loop so that an
        // earlier one cannot satisfy the check.
        QString why;
        EXPECT_EQ(parseTextTemplate(bad, &why), std::nullopt) << bad;
        EXPECT_FALSE(why.isEmpty()) << bad;
    }
}
