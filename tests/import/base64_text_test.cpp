/*
 * Checks which texts Base64TextUtils accepts as base64 and what they decode to. A table drives
 * decode, which returns a string and also refuses bytes that are not valid UTF-8. decodeBytes is
 * given the same kind of spellings but hands back raw bytes, such as FF FE from "//4=". Both
 * answer with an optional, so a refused text stays apart from an empty result. The last test
 * encodes growing byte runs with Qt and expects them back from five spellings.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "import/base64_text_utils.h"
#include "qt_print.h"

namespace {

// A null optional in decoded means refusal, while "" is a real result: the empty text decodes to
// the empty string.
struct Case {
    const char* what;
    const char* text;
    std::optional<const char*> decoded;  // UTF-8; absent when the text must be refused
};

}  // namespace

TEST(Base64TextUtils, DecodesOnlyWhatIsPlainlyBase64)
{
    const Case cases[] = {
        {"standard, padded", "aGVsbG8gd29ybGQ=", "hello world"},
        {"padding left out", "aGVsbG8gd29ybGQ", "hello world"},
        {"two padding characters left out", "aGk", "hi"},
        {"standard alphabet", "Pz8+Pz8/", "?\?>???"},
        {"URL-safe alphabet", "Pz8-Pz8_", "?\?>???"},
        {"URL-safe without padding", "Pz4-", "?>>"},
        {"percent-escaped padding", "aGk%3D", "hi"},
        {"percent-escaped letters, lower-case hex", "Pz8%2bPz8%2f", "?\?>???"},
        {"unused low bits are ignored", "YR==", "a"},
        {"empty text", "", ""},
        {"emoji", "8J-HrfCfh7AgSEs", "\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 HK"},
        {"a leading byte order mark is dropped", "77u_YQ", "a"},
        {"a byte order mark inside is kept", "Ye+7v2I=",
         "a\xEF\xBB\xBF"
         "b"},
        {"line break inside", "aGVs\nbG8=", std::nullopt},
        {"line breaks of 76-column base64", "aGVsbG8gd29y\r\nbGQ=", std::nullopt},
        {"trailing line break", "aGk=\n", std::nullopt},
        {"blank inside", "aGVs bG8=", std::nullopt},
        {"tab", "\taGk=", std::nullopt},
        {"padding where none is due", "YWJj=", std::nullopt},
        {"too much padding", "aGk==", std::nullopt},
        {"three padding characters", "YQ===", std::nullopt},
        {"half the padding", "YQ=", std::nullopt},
        {"padding alone", "==", std::nullopt},
        {"data after padding", "YQ==YQ==", std::nullopt},
        {"length one over a multiple of four", "aGVsb", std::nullopt},
        {"single character", "a", std::nullopt},
        {"lone percent sign", "aGk%", std::nullopt},
        {"percent sign and one digit", "aGk%3", std::nullopt},
        {"percent escape that is no hex", "aGk%ZZ", std::nullopt},
        {"percent escape of a non-base64 character", "aGk%25", std::nullopt},
        {"percent escape of a byte beyond ASCII", "aGk%C3", std::nullopt},
        {"escaped letter after the padding", "YQ==%59%51", std::nullopt},
        {"non-ASCII letter", "aGk\xC3\xA9", std::nullopt},
        {"full-width letter", "\xEF\xBD\x81Gk=", std::nullopt},
        {"bytes that are not UTF-8", "//4=", std::nullopt},
        {"overlong UTF-8", "wK8=", std::nullopt},
        {"UTF-16 surrogate written as UTF-8", "7aCA", std::nullopt},
        {"truncated UTF-8 sequence", "4oI=", std::nullopt},
        // Plain text that happens to be made of base64 letters.
        {"a word that decodes to no UTF-8", "host", std::nullopt},
        {"digits that decode to no UTF-8", "1234", std::nullopt},
        {"a scheme word of five letters", "vless", std::nullopt},
        {"a share link", "vless://id@host:443", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QString> got = Base64TextUtils::decode(QString::fromUtf8(c.text));
        // An absent result compares unequal to a QString, so a wrongly refused text fails here
        // without being dereferenced.
        if (c.decoded)
            EXPECT_EQ(got, QString::fromUtf8(*c.decoded)) << c.what;
        else
            EXPECT_EQ(got, std::nullopt) << c.what;
    }
}

TEST(Base64TextUtils, BytesNeedNotBeText)
{
    EXPECT_EQ(Base64TextUtils::decodeBytes(QStringLiteral("//4=")), QByteArray("\xff\xfe"));
    // The explicit length is needed because the first byte is zero; without it the literal would
    // count as an empty string.
    EXPECT_EQ(Base64TextUtils::decodeBytes(QStringLiteral("AAE")), QByteArray("\x00\x01", 2));
    EXPECT_EQ(Base64TextUtils::decodeBytes(QStringLiteral("AA E")), std::nullopt);
}

TEST(Base64TextUtils, EveryLengthAndSpellingRoundTrips)
{
    // Every tail length and every alphabet spelling of the same bytes decodes back to them.
    QByteArray bytes;
    // Starts with no bytes and grows by one per round, so lengths 0 to 40 pass through the tails
    // of 0, 1 and 2 bytes many times.
    for (int length = 0; length <= 40; ++length) {
        const QByteArray standard = bytes.toBase64();
        const QByteArray spellings[] = {
            standard,
            bytes.toBase64(QByteArray::OmitTrailingEquals),
            bytes.toBase64(QByteArray::Base64UrlEncoding),
            bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
            QByteArray(standard).replace("+", "%2B").replace("/", "%2F").replace("=", "%3D"),
        };
        for (const QByteArray& spelling : spellings)
            EXPECT_EQ(Base64TextUtils::decodeBytes(QString::fromLatin1(spelling)), bytes)
                << spelling.constData();
        // The factor 97 is odd, so the bytes do not repeat within the run: 13, 110, 207, then 304
        // % 256 = 48.
        bytes.append(char((length * 97 + 13) % 256));
    }
}
