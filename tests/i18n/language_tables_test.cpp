// Every language table must carry exactly the English keys, with the same parameters and the same
// links, so that a translation can be checked without reading it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "i18n/app_locale.h"
#include "i18n/text_table.h"
#include "support/test_paths.h"

namespace {

// What a translation must share with the English text of the same key: the parameters it uses,
// each once, and the links it contains, counted as often as they occur.
struct KeyShape {
    QStringList params;
    QStringList links;
};

// Key path -> shape; problems of the file itself go to `problems`.
QHash<QString, KeyShape> shapes(const QByteArray& content, QStringList* keys, QStringList* problems)
{
    // Every key goes to `keys`, but only well-formed texts get an entry here. The caller can thus
    // tell a missing key from one that is present but malformed.
    QHash<QString, KeyShape> out;
    const auto json = JsonUtils::parse(content);
    if (!json || !json->is_object()) {
        problems->append("not a JSON object of texts");
        return out;
    }
    for (auto it = json->begin(); it != json->end(); ++it) {
        const QString path = QString::fromStdString(it.key());
        keys->append(path);
        // The table is flat: a key such as meta.tips is the whole path. A nested object is
        // therefore reported as not being a text.
        if (!it.value().is_string()) {
            problems->append(path + ": not a text");
            continue;
        }
        QString why;
        const auto pieces = parseTextTemplate(QString::fromStdString(it.value().get<std::string>()), &why);
        if (!pieces) {
            problems->append(path + ": " + why);
            continue;
        }
        KeyShape shape;
        for (const auto& piece : *pieces) {
            // A translation may repeat a parameter, so {p} used twice still counts as one p. Links
            // are not merged: two links against one in English is a difference.
            if (piece.kind == TextTemplatePiece::Kind::param && !shape.params.contains(piece.value))
                shape.params.append(piece.value);
            else if (piece.kind == TextTemplatePiece::Kind::link)
                shape.links.append(piece.value);
        }
        // A translation may reorder its parameters and links, not change them.
        shape.params.sort();
        // After sorting, p1,p and p,p1 compare as equal.
        shape.links.sort();
        out.insert(path, shape);
    }
    return out;
}

// Compares a table with the English one and returns a readable line for each difference; an empty
// list means they agree. Keys are checked in both directions, so missing and surplus ones are both
// found.
QStringList differences(const QByteArray& english, const QByteArray& other)
{
    QStringList problems;
    QStringList englishKeys;
    QStringList otherKeys;
    // Problems inside the first table are dropped here. To have them reported, a table must be
    // passed as `other`, which is why the English table is also compared with itself.
    QStringList ignored;
    const auto base = shapes(english, &englishKeys, &ignored);
    const auto table = shapes(other, &otherKeys, &problems);
    for (const QString& key : englishKeys)
        if (!otherKeys.contains(key))
            problems.append(key + ": missing");
    for (const QString& key : otherKeys) {
        if (!englishKeys.contains(key)) {
            problems.append(key + ": not an English key");
            continue;
        }
        if (!table.contains(key))
            continue;  // already reported as malformed
        // `base` is const, so looking up a key does not insert it. A key whose English text is
        // malformed gives an empty shape.
        const KeyShape& want = base[key];
        const KeyShape& got = table[key];
        if (got.params != want.params)
            problems.append(QStringLiteral("%1: parameters {%2}, English has {%3}")
                                .arg(key, got.params.join(","), want.params.join(",")));
        if (got.links != want.links)
            problems.append(QStringLiteral("%1: links %2, English has %3")
                                .arg(key, got.links.join(","), want.links.join(",")));
    }
    return problems;
}

QByteArray read(const QString& path)
{
    QFile file(path);
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. If the file
    // does not open, the empty result later shows up as not being a JSON object.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

}  // namespace

TEST(LanguageTables, EveryTableCarriesTheEnglishKeysParametersAndLinks)
{
    const QByteArray english = read(":/i18n/strings_en.json");
    // Finds malformed texts in the English table before other tables are measured against it.
    EXPECT_EQ(differences(english, english), QStringList{});
    // The tables built into the program, each named after a language of the list.
    const QStringList files = QDir(":/i18n").entryList({"strings_*.json"}, QDir::Files);
    // Guards the loop: with an empty file list it would check nothing and still pass.
    EXPECT_TRUE(files.contains("strings_en.json"));
    for (const QString& file : files) {
        // "strings_" has 8 characters and ".json" has 5, which makes 13. For strings_zh_CN.json,
        // 18 characters long, mid(8, 5) gives zh_CN, which becomes zh-CN.
        const QString tag = file.mid(8, file.size() - 13).replace('_', '-');
        EXPECT_TRUE(appLocaleFromLanguageTag(tag).has_value()) << file.toStdString() << " names no language";
        const QStringList problems = differences(english, read(":/i18n/" + file));
        EXPECT_TRUE(problems.isEmpty()) << file.toStdString() << ":\n" << problems.join('\n').toStdString();
    }
}

// Tests the checker itself with a table broken on purpose, so that an empty list of differences
// elsewhere means something.
TEST(LanguageTables, TheCheckFindsEveryKindOfDifference)
{
    const QStringList problems =
        differences(read(":/i18n/strings_en.json"),
                    read(test::testDataDir() + QStringLiteral("/i18n/fixtures/catalog/strings_broken.json")));
    // Looks for a complete entry, not a part of one, so the wording of each report is fixed as
    // well.
    auto has = [&](const QString& text) { return problems.contains(text); };
    EXPECT_TRUE(has("meta.bydefault: missing"));
    EXPECT_TRUE(has("meta.surplus: not an English key"));
    EXPECT_TRUE(has("meta.addFailed: parameters {q}, English has {p}"));
    EXPECT_TRUE(has("meta.appNotifyWithReason: parameters {p}, English has {p,p1}"));
    EXPECT_TRUE(has("isp.bind: links meta.diversionRules, English has meta.isp"));
    EXPECT_TRUE(has("meta.disable: not a text"));
    // The rest of this message comes from the template parser, so only its start is matched.
    // Exactly one hit shows that a malformed text is not reported a second time for its parameters
    // or links.
    EXPECT_TRUE(problems.filter(QRegularExpression("^meta\\.tips: unclosed")).size() == 1);
    // Keys that agree with English must not appear in any report.
    EXPECT_FALSE(problems.join('\n').contains("meta.enable"));
    EXPECT_FALSE(problems.join('\n').contains("proxyStrategy.onlyDirect"));  // links reordered, not changed
    // An array is valid JSON but not an object. Only the first entry is checked because all
    // English keys follow it as missing.
    EXPECT_EQ(differences(read(":/i18n/strings_en.json"), "[]").value(0), "not a JSON object of texts");
}

// Words users met in English on pages of their own language: the first run's preset names, the network
// check's step titles, the update channels, the loopback address and the notice of rule sets not in
// force yet. Each reads in every language (not the English text), and in a right-to-left language it
// starts in that direction, so no line of it stands the other way.
TEST(LanguageTables, TheWordsUsersMetInEnglishReadInEveryLanguage)
{
    static const char* const kKeys[] = {
        "DiversionPreset.chinaDirect",
        "DiversionPreset.chinaServicesDirect",
        "DiversionPreset.blockAds",
        "DiversionPreset.iranDirect",
        "DiversionPreset.russiaDirect",
        "DiversionPreset.russianGovernmentDirect",
        "NetCheckScreen.connectivity",
        "NetCheckScreen.dnsServer",
        "NetCheckScreen.outbound",
        "NetCheckScreen.host",
        "NetCheckScreen.routeTable",
        "meta.ruleSet",
        "VersionUpdateScreen.channelStable",
        "VersionUpdateScreen.channelBeta",
        "SettingsScreen.loopbackAddress",
        "meta.ruleSetsNotInForceYet",
        "meta.ruleSetsNotInForceMissing",
        "meta.openFolder",
        "meta.backupExportedTo",
        "meta.recordsEmptyConnect",
        "meta.htmlBoardMissing",
        "meta.warpAddFailed",
        "meta.tunDeviceFailed",
    };
    const auto english = JsonUtils::parse(read(":/i18n/strings_en.json"));
    ASSERT_TRUE(english && english->is_object());
    const QStringList files = QDir(":/i18n").entryList({"strings_*.json"}, QDir::Files);
    for (const QString& file : files) {
        // English would fail the comparison with its own texts.
        if (file == QLatin1String("strings_en.json"))
            continue;
        const QString tag = file.mid(8, file.size() - 13).replace('_', '-');
        const std::optional<AppLocale> locale = appLocaleFromLanguageTag(tag);
        ASSERT_TRUE(locale) << file.toStdString();
        // The expected direction comes from Qt's knowledge of the language, not from the table
        // being checked.
        const bool rightToLeft = QLocale(tag).textDirection() == Qt::RightToLeft;
        const auto table = JsonUtils::parse(read(":/i18n/" + file));
        ASSERT_TRUE(table && table->is_object()) << file.toStdString();
        for (const char* key : kKeys) {
            const auto own = table->find(key);
            // ASSERT, not EXPECT, because the iterator is dereferenced on the next line.
            ASSERT_NE(own, table->end()) << file.toStdString() << ": " << key;
            const QString text = QString::fromStdString(own->get<std::string>());
            EXPECT_NE(text.toStdString(), english->at(key).get<std::string>())
                << file.toStdString() << ": " << key << " is the English text";
            // Qt decides by the first character that has a direction. An Arabic text that opens
            // with a Latin word would count as left-to-right and fail here.
            EXPECT_EQ(text.isRightToLeft(), rightToLeft)
                << file.toStdString() << ": " << key
                << " starts in the other direction: " << text.toStdString();
        }
    }
}
