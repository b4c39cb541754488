/*
 * Runs the profile download helpers over tables of inputs: decrypting a profile, turning a
 * subscription header into display texts, formatting byte amounts and reading an address out of a
 * scanned QR text. Each row holds its input beside the expected result, and a failing row prints
 * its label or amount, so a new case is usually just a new row. The state shared between tests is
 * the clock source, which the header test sets before its first call and resets at its end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>

#include "foundation/clock.h"
#include "import/profile_download.h"
#include "qt_print.h"
#include "support/test_paths.h"

namespace {

// EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
// function that returns one. A fixture that can't be opened is reported by name and read as empty,
// so the caller's checks fail as well.
QByteArray utilsFixture(const char* name)
{
    QFile f(
        QDir(test::testDataDir()).filePath(QStringLiteral("import/fixtures/") + QString::fromLatin1(name)));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

}  // namespace

TEST(ProfileDecrypt, FixtureMadeByOpenssl)
{
    const QString encrypted = QString::fromLatin1(utilsFixture("encrypted_profile.txt"));
    const QString plain = QString::fromUtf8(utilsFixture("encrypted_profile.plain.json"));
    // A copy, since replace() changes the string in place and the other rows still need the
    // standard alphabet.
    QString urlSafe = encrypted;
    urlSafe.replace('+', '-').replace('/', '_');
    // An empty plain means that no value may come back. The rows of 16 and 17 bytes stand on
    // either side of the vector's end: nothing to decrypt, then one byte that is no whole block.
    const struct {
        const char* what;
        QString password;
        QString text;
        std::optional<QString> plain;
    } cases[] = {
        {"line breaks and blanks around are ignored", "zelvin-secret", "  \r\n" + encrypted + "\n", plain},
        {"the URL-safe alphabet", "zelvin-secret", urlSafe, plain},
        {"a wrong password", "zelvin-secreT", encrypted, {}},
        {"no password", "", encrypted, {}},
        {"no text", "zelvin-secret", "", {}},
        {"not base64", "zelvin-secret", "*** not base64 ***", {}},
        {"the vector alone", "zelvin-secret", QString::fromLatin1(QByteArray(16, 'v').toBase64()), {}},
        {"one byte past the vector",
         "zelvin-secret",
         QString::fromLatin1(QByteArray(17, 'v').toBase64()),
         {}},
        {"a ciphertext that is not whole blocks",
         "zelvin-secret",
         QString::fromLatin1(utilsFixture("encrypted_bad_length.txt")),
         {}},
    };
    // Optionals are compared here, so a failed decryption that returned an empty text instead of
    // no value would not pass.
    for (const auto& c : cases)
        EXPECT_EQ(ProfileDecryptUtils::decryptProfileContent(c.password, c.text), c.plain) << c.what;
}

TEST(SubscriptionTrafficHeader, ReadsTheUserinfoPieces)
{
    // The LL suffix makes the product 64-bit; 1700000000 * 1000000 would overflow an int.
    Clock::setSource([] { return LocalTime{1700000000LL * 1000000 + 123000, 0}; });
    // Reaching the total is enough to be over quota: 600 + 400 = 1000 gives true, while 100 + 200
    // stays below it. An expire of 0 is shown as the epoch's date, whereas a missing or unusable
    // one gives an empty text.
    const struct {
        const char* what;
        QString value;
        QString upload, download, total, expire;
        bool overQuota;
    } cases[] = {
        {"the usual header", "upload=100; download=200; total=1000; expire=0", "100 B", "200 B", "1000 B",
         "1970-01-01", false},
        {"no total is never over quota", "upload=100; download=200", "100 B", "200 B", "", "", false},
        {"used up", "upload=600;download=400;total=1000", "600 B", "400 B", "1000 B", "", true},
        {"blanks around keys and values", " upload = 1536 ;download= 12.5", "1.5 KB", "12.5 B", "", "",
         false},
        {"unreadable pieces are skipped", "upload=x;download;total=5=6;expire=;other=1;upload=7", "7 B", "",
         "", "", false},
        {"a key given twice counts with its last value", "total=1;total=2048", "", "", "2.0 KB", "", false},
        {"an expiry past any date", "expire=1e300", "", "", "", "", false},
        {"the first of repeated headers", "upload=1, upload=2", "1 B", "", "", "", false},
    };
    for (const auto& c : cases) {
        const auto traffic = ProxyConfUtils::getTraffic(HttpHeaders{{"subscription-userinfo", c.value}});
        ASSERT_TRUE(traffic) << c.what;
        EXPECT_EQ(traffic->upload, c.upload) << c.what;
        EXPECT_EQ(traffic->download, c.download) << c.what;
        EXPECT_EQ(traffic->total, c.total) << c.what;
        // West of Greenwich the epoch falls on 1969-12-31 local time, so the expected date holds
        // only for offsets of zero or more.
        if (QDateTime::fromMSecsSinceEpoch(0).offsetFromUtc() >= 0) {
            EXPECT_EQ(traffic->expire, c.expire) << c.what;
        }
        EXPECT_EQ(traffic->over_quota, c.overQuota) << c.what;
        // The fixed instant is 2023-11-14 22:13:20 UTC, already the 15th in zones further east;
        // the prefix accepts both days.
        EXPECT_TRUE(traffic->updateTime.startsWith("2023-11-1")) << c.what;
    }
    // No headers and headers without the key both give no record, unlike a header with nothing
    // readable in it, which gives a record of empty texts.
    EXPECT_FALSE(ProxyConfUtils::getTraffic(std::nullopt));
    EXPECT_FALSE(ProxyConfUtils::getTraffic(HttpHeaders{{"content-type", "text/plain"}}));
    Clock::reset();
}

TEST(TrafficTexts, BinaryAndDecimalUnits)
{
    // Steps are of 1024, but the upper limits differ: 2^20 already turns into 1.0 MB, while 2^50
    // is still 1024.0 TB and 2^60 still 1024.0 PB. 2^61 would be 2048 PB and gets the fixed text.
    const struct {
        double amount;
        int fixed;
        QString text;
    } binary[] = {
        {1536, 1, "1.5 KB"},
        {1048576, 1, "1.0 MB"},
        {1536, 2, "1.50 KB"},
        {std::ldexp(1.0, 50), 1, "1024.0 TB"},
        {std::ldexp(1.0, 60), 1, "1024.0 PB"},
        {std::ldexp(1.0, 61), 1, "> 1000 PB"},
        {12.0, 1, "12.0 B"},
        {0.5, 1, "0.5 B"},
        {-1, 1, ""},
    };
    for (const auto& c : binary)
        EXPECT_EQ(ProxyConfUtils::convertTrafficToStringDouble(c.amount, c.fixed), c.text) << c.amount;
    // Whole amounts below 1024 carry no fraction here, where the double rows above give 12.0 B.
    EXPECT_EQ(ProxyConfUtils::convertTrafficToStringDouble(qint64(1023)), "1023 B");
    EXPECT_EQ(ProxyConfUtils::convertTrafficToStringDouble(qint64(0)), "0 B");
    EXPECT_EQ(ProxyConfUtils::convertTrafficToStringDouble(qint64(1536)), "1.5 KB");
    EXPECT_EQ(ProxyConfUtils::convertTrafficToStringDouble(qint64(-5)), "");

    // Steps are of 1000 and the rest is cut off, not rounded: 1999 gives 1 KB and 2500000000 gives
    // 2 GB.
    const struct {
        qint64 amount;
        QString text;
    } decimal[] = {
        {1999, "1 KB"}, {2500000000LL, "2 GB"}, {999, "999 B"}, {1000000000000000LL, "1 PB"}, {-1, ""},
    };
    for (const auto& c : decimal)
        EXPECT_EQ(ProxyConfUtils::convertTrafficToString(c.amount), c.text) << c.amount;
}

TEST(QrContent, ToProfileAddress)
{
    // The url parameter is percent-decoded twice: %253A becomes %3A and then a colon. That is why
    // %25zz fails only in the second round, where it has become %zz. Schemes match in either case,
    // but a plain address keeps its own spelling.
    const struct {
        const char* what;
        QString scanned;
        QString address;
        QString error;
    } cases[] = {
        {"an address", "https://sub.example/a b", "https://sub.example/ab", ""},
        {"a scheme in capitals", "HTTPS://sub.example/a", "HTTPS://sub.example/a", ""},
        {"a share link", "ulink://x", "ulink://x", ""},
        {"the own scheme in capitals", "ZELVIN://install-config?url=https%253A%252F%252Fs.example",
         "https://s.example", ""},
        {"clash without url", "clash://install-config?name=x", "", "Invalid Url: param 'url' not found"},
        {"another scheme", "vmess://abc", "", "unsupport scheme:vmess"},
        {"no scheme", "just-text", "", "unsupport scheme:"},
        {"a broken escape", "zelvin://i?url=%25zz", "", "malformed percent escape or text that is not UTF-8"},
    };
    for (const auto& c : cases) {
        const ReturnResult<QString> r = ProxyConfUtils::getUrlFromQRContent(c.scanned);
        EXPECT_EQ(r.error ? r.error->message : QString(), c.error) << c.what;
        EXPECT_EQ(r.data.value_or(QString()), c.address) << c.what;
    }
    // The bracket opens an IPv6 host that is never closed. The message may say what is wrong but
    // must not repeat the scanned text.
    const auto broken = ProxyConfUtils::getUrlFromQRContent("http://[secret");
    ASSERT_TRUE(broken.error);
    EXPECT_TRUE(broken.error->message.startsWith("Invalid Url: "));
    EXPECT_FALSE(broken.error->message.contains("secret"));
}
