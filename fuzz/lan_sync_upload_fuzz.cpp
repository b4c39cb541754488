// An upload from a peer on the local network: the first line is the content type, the rest the body.
// Whatever comes, the answer is one file with a plain name, or one of the known refusals; and the body
// read in pieces, as it comes off the network, gives the same answer as the body read whole.
#include <QBuffer>
#include <QByteArray>
#include <QFileInfo>
#include <cstdint>

#include "fuzz_check.h"
#include "online/lan_sync_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? input : input.left(newline);
    const QByteArray body = newline < 0 ? QByteArray() : input.mid(newline + 1);
    const LanSyncServer::Upload upload = LanSyncServer::parseUpload(contentType, body);
    if (upload.error.isEmpty()) {
        FUZZ_CHECK(!upload.fileName.isEmpty());
        FUZZ_CHECK(QFileInfo(upload.fileName).fileName() == upload.fileName);
        FUZZ_CHECK(upload.content.size() <= body.size());
    } else {
        FUZZ_CHECK(upload.error == QLatin1String("too much files") ||
                   upload.error == QLatin1String("filename is empty") ||
                   upload.error == QLatin1String("a part's head is too large") ||
                   upload.error.startsWith(QLatin1String("no multipart")));
    }
    FUZZ_CHECK(LanSyncServer::uploadAnswer(upload.error).startsWith("{\"error\":"));

    // Piece sizes from the input itself, so pieces end everywhere: inside delimiters and blank lines.
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    LanSyncServer::UploadReader reader(contentType, &sink);
    qsizetype at = 0;
    for (qsizetype i = 0; at < body.size(); ++i) {
        const qsizetype piece = 1 + qsizetype(quint8(input[i % input.size()])) % 7;
        reader.feed(body.mid(at, piece));
        at += piece;
    }
    const LanSyncServer::Upload streamed = reader.finish();
    FUZZ_CHECK(streamed.error == upload.error);
    if (upload.error.isEmpty()) {
        FUZZ_CHECK(streamed.fileName == upload.fileName);
        FUZZ_CHECK(sink.data() == upload.content);
    }
    return 0;
}
