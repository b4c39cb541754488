// How painted rows break a text that does not fit: between words, and with an ellipsis where it is cut.
#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QStringList>

#include "ui/row_painter.h"

namespace {

// Every line is whole words of the text in their order; a line that is not ends with the ellipsis.
void expectCutOnlyWithAnEllipsis(const QString& text, const QStringList& lines)
{
    // `next` runs on across the lines, so the lines together must give the words of the text in
    // order, with none skipped or repeated between them.
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString ellipsis(QChar(0x2026));
    qsizetype next = 0;
    for (const QString& line : lines) {
        const bool cut = line.endsWith(ellipsis);
        // The ellipsis is one QChar, so chopping one character leaves just the visible words.
        const QStringList shown = (cut ? line.chopped(1) : line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < shown.size(); ++i, ++next) {
            // Guards `words[next]` below against lines that hold more words than the text; a
            // failure leaves only this helper, and the caller goes on to its next case.
            ASSERT_LT(next, words.size()) << line.toStdString();
            // Only the last word of a cut line may be a mere beginning: "Hochge…" passes for
            // "Hochgeschwindigkeit". It still uses up the whole word, so the following line must
            // start at "Server".
            const bool lastOfACutLine = cut && i == shown.size() - 1;
            if (lastOfACutLine)
                EXPECT_TRUE(words[next].startsWith(shown[i])) << line.toStdString();
            else
                EXPECT_EQ(shown[i], words[next]) << "a word broken inside: " << line.toStdString();
        }
        if (cut && lines.last() == line)
            next = words.size();
    }
}

}  // namespace

TEST(RowPainterLines, TextsBreakBetweenWordsAndACutShowsItsEllipsis)
{
    const QFont font = RowPainter::font(QGuiApplication::font(), 10);
    const QFontMetrics metrics(font);
    struct Case {
        const char* text;
        const char* fits;  // the widest text one line must hold
        int maxLines;
    };
    const Case cases[] = {
        {"Auto Select", "Select", 2},
        {"Autoauswahl", "Autoaus", 2},
        {"Автовыбор", "Автов", 2},
        {"Hochgeschwindigkeit Server Frankfurt", "Server Frank", 3},
        {"one two three four five six seven", "three", 2},
        {"https://speed.cloudflare.com/__down", "https://speed", 3},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // Widths come from the same metrics that do the breaking, so the cases hold for whichever
        // font the machine has.
        const int width = metrics.horizontalAdvance(QString::fromUtf8(c.fits)) + 1;
        const QStringList lines = RowPainter::lines(text, metrics, width, c.maxLines);
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(lines.isEmpty());
        EXPECT_LE(lines.size(), c.maxLines);
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
        expectCutOnlyWithAnEllipsis(text, lines);
    }

    const int select = metrics.horizontalAdvance(QStringLiteral("Select")) + 1;
    EXPECT_EQ(RowPainter::lines(QStringLiteral("Auto Select"), metrics, select, 2),
              (QStringList{"Auto", "Select"}));
    // A third line is allowed but must stay unused: the long word is cut on its own line, not
    // spread over two.
    const QStringList longWord =
        RowPainter::lines(QStringLiteral("Hochgeschwindigkeit Server"), metrics, select + 20, 3);
    ASSERT_EQ(longWord.size(), 2);
    EXPECT_EQ(longWord.last(), "Server") << "the words after a long one keep their own line";
}
