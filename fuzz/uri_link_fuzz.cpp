// Links from outside as the program reads them: the text of a scanned QR code, and the links the
// desktop hands over for the program's own schemes (read with the same URI reader). Whatever the text,
// a refusal says why; a reference written out again reads back the same; the query re-encoded reads
// back the same items; and every text survives percent-encoding.
#include <cstdint>

#include "foundation/uri.h"
#include "fuzz_check.h"
#include "import/profile_download.h"
#include "import/v2ray_txt_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    FUZZ_CHECK(Uri::decode(Uri::encodeComponent(text)) == text);
    FUZZ_CHECK(Uri::decode(Uri::encodeQueryComponent(text), true) == text);

    // Decoding writes ASCII out as it reads it and reads a text with anything beyond ASCII again as
    // UTF-8 bytes; a letter beyond ASCII appended sends the whole text the second way.
    for (const bool plusAsBlank : {false, true}) {
        const std::optional<QString> once = Uri::decode(text, plusAsBlank);
        const std::optional<QString> general = Uri::decode(text + QChar(0xE9), plusAsBlank);
        FUZZ_CHECK(once.has_value() == general.has_value());
        FUZZ_CHECK(!once || *once + QChar(0xE9) == *general);
    }

    UriParseError error;
    const std::optional<Uri> uri = Uri::parse(text, &error);
    if (!uri) {
        FUZZ_CHECK(!error.text().isEmpty());
    } else {
        const QString written = uri->toString();
        const std::optional<Uri> again = Uri::parse(written);
        FUZZ_CHECK(again);
        FUZZ_CHECK(again->toString() == written);
        FUZZ_CHECK(again->scheme() == uri->scheme() && again->host() == uri->host() &&
                   again->port() == uri->port() && again->path() == uri->path() &&
                   again->query() == uri->query() && again->fragment() == uri->fragment());

        const UriQueryItems items = uri->queryItems();
        const Uri reencoded = uri->withQueryItems(items);
        FUZZ_CHECK(reencoded.queryItems() == items);
        const V2RayQuery query(uri);
        for (const auto& item : items) {
            FUZZ_CHECK(uri->queryValue(item.first) == item.second);
            FUZZ_CHECK(query.raw(item.first) == item.second);
        }
    }

    const ReturnResult<QString> scanned = ProxyConfUtils::getUrlFromQRContent(text);
    FUZZ_CHECK(scanned.error ? !scanned.error->message.isEmpty() : scanned.data.has_value());
    return 0;
}
