// The base64 text decoding that every importer applies to links and whole profile contents.
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <cstdint>

#include "fuzz_check.h"
#include "import/base64_text_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    // The input as the text a download or a pasted link becomes.
    const QString text = QString::fromUtf8(input);
    const std::optional<QByteArray> bytes = Base64TextUtils::decodeBytes(text);
    const std::optional<QString> decoded = Base64TextUtils::decode(text);
    FUZZ_CHECK(!decoded || bytes);
    if (decoded)
        FUZZ_CHECK(decoded->toUtf8() == *bytes ||
                   (bytes->startsWith("\xEF\xBB\xBF") && decoded->toUtf8() == bytes->mid(3)));
    if (bytes) {
        // What decodes, written out again in the shortest spelling, decodes to the same bytes.
        const QByteArray again =
            bytes->toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        FUZZ_CHECK(Base64TextUtils::decodeBytes(QString::fromLatin1(again)) == bytes);
    }

    // The input's own bytes, written as base64 in every spelling servers use, decode back to them.
    const QByteArray::Base64Options spellings[] = {
        QByteArray::Base64Encoding,
        QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals,
        QByteArray::Base64UrlEncoding,
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals,
    };
    for (const auto spelling : spellings)
        FUZZ_CHECK(Base64TextUtils::decodeBytes(QString::fromLatin1(input.toBase64(spelling))) == input);

    // And as text exactly when the bytes are UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString asText = utf8.decode(input);
    const std::optional<QString> roundTrip = Base64TextUtils::decode(QString::fromLatin1(input.toBase64()));
    FUZZ_CHECK(roundTrip.has_value() == !utf8.hasError());
    if (roundTrip)
        FUZZ_CHECK(*roundTrip == asText);
    return 0;
}
