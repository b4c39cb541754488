#include "import/base64_text_utils.h"

#include <QStringDecoder>
#include <array>

namespace {

constexpr qint8 kNotBase64 = -1;
// Looked up with the letters, so a data character costs one test.
constexpr qint8 kBase64Escape = -2;
constexpr qint8 kBase64Padding = -3;

constexpr std::array<qint8, 128> makeAlphabet()
{
    std::array<qint8, 128> table{};
    for (auto& v : table)
        v = kNotBase64;
    table[size_t('%')] = kBase64Escape;
    table[size_t('=')] = kBase64Padding;
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[size_t(letters[i])] = qint8(i);
    // The URL-safe alphabet spells 62 and 63 differently.
    table[size_t('-')] = 62;
    table[size_t('_')] = 63;
    return table;
}

constexpr std::array<qint8, 128> kAlphabet = makeAlphabet();

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

}  // namespace

std::optional<QByteArray> Base64TextUtils::decodeBytes(const QString& text)
{
    // Six-bit values of the data characters; the padding is only counted.
    // Written through a pointer: an append call per character costs more than the decoding.
    QByteArray sextets(text.size(), Qt::Uninitialized);
    char* next = sextets.data();
    qsizetype padding = 0;
    const qsizetype n = text.size();
    const char16_t* const in = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t c = in[i];
        qint8 value = c < kAlphabet.size() ? kAlphabet[c] : kNotBase64;
        if (value >= 0 && padding == 0) {
            *next++ = char(value);
            continue;
        }
        if (value == kBase64Escape) {
            if (i + 2 >= n)
                return std::nullopt;
            const int high = hexValue(in[i + 1]);
            const int low = hexValue(in[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            c = char16_t(high * 16 + low);
            i += 2;
            value = c < kAlphabet.size() ? kAlphabet[c] : kNotBase64;
        }
        if (value == kBase64Padding) {
            ++padding;
            continue;
        }
        // An escaped "%" is no base64 letter either.
        if (value < 0 || padding > 0)
            return std::nullopt;
        *next++ = char(value);
    }
    sextets.resize(next - sextets.constData());

    const qsizetype rest = sextets.size() % 4;
    if (rest == 1)
        return std::nullopt;
    if (padding > 0 && (rest == 0 || padding != 4 - rest))
        return std::nullopt;

    QByteArray out(sextets.size() / 4 * 3 + (rest >= 2 ? rest - 1 : 0), Qt::Uninitialized);
    char* o = out.data();
    const auto* s = reinterpret_cast<const unsigned char*>(sextets.constData());
    qsizetype i = 0;
    for (; i + 4 <= sextets.size(); i += 4) {
        const quint32 group =
            quint32(s[i]) << 18 | quint32(s[i + 1]) << 12 | quint32(s[i + 2]) << 6 | s[i + 3];
        *o++ = char(group >> 16);
        *o++ = char(group >> 8);
        *o++ = char(group);
    }
    // Two or three characters left carry one or two bytes; their unused low bits are ignored.
    if (rest >= 2) {
        const quint32 group =
            quint32(s[i]) << 18 | quint32(s[i + 1]) << 12 | (rest == 3 ? quint32(s[i + 2]) << 6 : 0);
        *o++ = char(group >> 16);
        if (rest == 3)
            *o++ = char(group >> 8);
    }
    return out;
}

std::optional<QString> Base64TextUtils::decode(const QString& text)
{
    const std::optional<QByteArray> bytes = decodeBytes(text);
    if (!bytes)
        return std::nullopt;
    // A leading byte order mark (editors on Windows write one) is dropped, so the first line of a list
    // starts with its scheme word.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString out = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}
