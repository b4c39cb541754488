// Links from outside as the program reads them: the text of a scanned QR code, and the links the
// desktop hands over for the program's own schemes (read with the same URI reader). Whatever the text,
// a refusal says why; a reference written out again reads back the same; the query re-encoded reads
// back the same items; and every text survives percent-encoding.
#include <cstdint>

#include "foundation/uri.h"
#include "fuzz_check.h"
#include "import/profile_download.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    FUZZ_CHECK(Uri::decode(Uri::encodeComponent(text)) == text);
    FUZZ_CHECK(Uri::decode(Uri::encodeQueryComponent(text), true) == text);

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
        for (const auto& item : items)
            FUZZ_CHECK(uri->queryValue(item.first) == item.second);
    }

    const ReturnResult<QString> scanned = ProxyConfUtils::getUrlFromQRContent(text);
    FUZZ_CHECK(scanned.error ? !scanned.error->message.isEmpty() : scanned.data.has_value());
    return 0;
}
