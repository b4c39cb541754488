// A picture the user hands in to scan for a QR code. Whatever the bytes, the scan answers nothing (not
// a picture), the text found, or a reason.
#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <cstdint>

#include "foundation/qr_utils.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzEnsureApplication();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<ReturnResult<QString>> scanned =
        QCoro::waitFor(QrcodeUtils::scanFromImageData(bytes));
    if (scanned && scanned->error)
        FUZZ_CHECK(!scanned->error->message.isEmpty());
    return 0;
}
