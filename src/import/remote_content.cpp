#include "import/remote_content.h"

#include <QStringEncoder>

void RemoteContent::keepCompact()
{
    if (wide_.isEmpty())
        return;
    // Piece by piece into one buffer: the whole text at once is first given room for three bytes a
    // character, more than the text itself, at the add's largest moment.
    constexpr qsizetype kPiece = 64 * 1024;
    QStringEncoder encoder(QStringEncoder::Utf8);
    QByteArray out;
    out.reserve(wide_.size());
    const QStringView text(wide_);
    for (qsizetype at = 0; at < text.size(); at += kPiece)
        out += encoder.encode(text.mid(at, kPiece));
    out.squeeze();
    utf8_ = std::move(out);
    wide_.clear();
}
