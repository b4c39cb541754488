/*
 * Shows read-only text with line numbers and, when it is short enough, syntax colours. setCode
 * puts in the first piece and, if more is left, queues appendPiece, which queues itself again
 * until pending_ is used up; generation_ tells a queued call whether its text is still the current
 * one. setTheme decides whether the text is coloured. The gutter is a child widget over a margin
 * that the view reserves, and the view draws its numbers.
 */
#include "screens/settings/code_view.h"

#include <QFontDatabase>
#include <QPainter>
#include <QTextBlock>

#include "ui/themes.h"

// Only a thin shell: the block geometry that the numbers need is open to the view alone, so
// painting goes back to paintGutter.
class CodeGutter : public QWidget {
public:
    explicit CodeGutter(CodeView* view) : QWidget(view), view_(view)
    {
        setObjectName(QStringLiteral("codeGutter"));
    }
    QSize sizeHint() const override { return {view_->gutterWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { view_->paintGutter(event); }

private:
    CodeView* view_;
};

CodeHighlighter::CodeHighlighter(QTextDocument* document) : QSyntaxHighlighter(document)
{
}

// Rebuilds the whole rule list, as the formats carry the theme's colours. In "port": 80 the string
// rule first colours "port", then the key rule repaints it through group 1, which leaves out the
// colon.
void CodeHighlighter::setTheme(const ThemeData& theme)
{
    QTextCharFormat key;
    key.setForeground(theme.link);
    QTextCharFormat text;
    text.setForeground(theme.good);
    QTextCharFormat number;
    number.setForeground(theme.warning);
    QTextCharFormat comment;
    comment.setForeground(theme.onSurfaceVariant);
    comment.setFontItalic(true);
    // Later rules paint over earlier ones: a key is a string too, and a comment ends the line.
    rules_ = {
        {QRegularExpression(QStringLiteral(R"("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')")), text, 0},
        {QRegularExpression(
             QStringLiteral(R"(\b(?:true|false|null|~)\b|-?\b\d+(?:\.\d+)?(?:[eE][+-]?\d+)?\b)")),
         number, 0},
        {QRegularExpression(QStringLiteral(R"(("(?:[^"\\]|\\.)*")\s*:)")), key, 1},
        {QRegularExpression(QStringLiteral(R"(^\s*(?:-\s+)?([^\s:#"'{}\[\],][^:#]*?)\s*:(?:\s|$))")), key, 1},
        {QRegularExpression(QStringLiteral(R"((?:^|\s)(#.*)$)")), comment, 1},
    };
    rehighlight();
}

// Works on one line, with no state from the line before. setFormat replaces the format of a range,
// so where rules overlap the last one in rules_ wins.
void CodeHighlighter::highlightBlock(const QString& text)
{
    for (const Rule& rule : rules_) {
        auto matches = rule.pattern.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (match.capturedLength(rule.group) > 0)
                setFormat(int(match.capturedStart(rule.group)), int(match.capturedLength(rule.group)),
                          rule.format);
        }
    }
}

CodeView::CodeView(QWidget* parent) : QPlainTextEdit(parent), gutter_(new CodeGutter(this))
{
    setObjectName(QStringLiteral("codeView"));
    // Must come before the interaction flags, as setReadOnly picks flags of its own and would
    // overwrite them.
    setReadOnly(true);
    // Read-only, yet with a cursor that the arrow keys move and a selection for the edit buttons.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(14);
    setFont(font);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Nothing typed is ever undone, and a long text would be kept twice.
    setUndoRedoEnabled(false);
    connect(this, &QPlainTextEdit::blockCountChanged, this,
            [this] { setViewportMargins(gutterWidth(), 0, 0, 0); });
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeView::updateGutter);
    setViewportMargins(gutterWidth(), 0, 0, 0);
}

void CodeView::setCode(const QString& text, const ThemeData& theme)
{
    // Gone before the new text goes in, so that text is not run through the old rules first.
    delete highlighter_;
    highlighter_ = nullptr;
    ++generation_;
    pending_ = text;
    loaded_ = pieceEnd(0);
    setPlainText(pending_.left(loaded_));
    setTheme(theme);
    if (loading())
        QMetaObject::invokeMethod(
            this, [this, g = generation_] { appendPiece(g); }, Qt::QueuedConnection);
    else
        pending_.clear();
}

qsizetype CodeView::pieceEnd(qsizetype from) const
{
    // If the last line break up to kChunk is at 1048000, the first piece ends at 1048001, just
    // past it. With no break after from, the cut falls inside the line, and the next piece,
    // appended at the end, joins it again.
    const qsizetype end = from + kChunk;
    if (end >= pending_.size())
        return pending_.size();
    const qsizetype lineBreak = pending_.lastIndexOf(QLatin1Char('\n'), end);
    return lineBreak > from ? lineBreak + 1 : end;
}

void CodeView::appendPiece(quint64 generation)
{
    // A newer text replaced this one meanwhile.
    if (generation != generation_ || !loading())
        return;
    const qsizetype end = pieceEnd(loaded_);
    QTextCursor tail(document());
    tail.movePosition(QTextCursor::End);
    tail.insertText(pending_.mid(loaded_, end - loaded_));
    loaded_ = end;
    if (loading())
        QMetaObject::invokeMethod(
            this, [this, generation] { appendPiece(generation); }, Qt::QueuedConnection);
    else
        pending_.clear();
}

void CodeView::setTheme(const ThemeData& theme)
{
    gutterText_ = theme.onSurfaceVariant;
    // The first piece may be under the limit while the whole text is not, so the pending length
    // counts too. After loading, pending_ is empty and the document's own length decides.
    if (std::max<qsizetype>(document()->characterCount(), pending_.size()) <= kHighlightLimit) {
        if (!highlighter_)
            highlighter_ = new CodeHighlighter(document());
        highlighter_->setTheme(theme);
    }
    gutter_->update();
}

int CodeView::gutterWidth() const
{
    // 1234 lines divide down to 123, 12 and 1, which makes four digits. Room for three is the
    // least, so the width stays the same up to 999 lines.
    int digits = 1;
    for (int lines = std::max(1, blockCount()); lines >= 10; lines /= 10)
        ++digits;
    return 12 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 3);
}

void CodeView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    gutter_->setGeometry(QRect(area.left(), area.top(), gutterWidth(), area.height()));
}

void CodeView::updateGutter(const QRect& rect, int dy)
{
    // A scroll moves the pixels already drawn, leaving only the uncovered strip to paint; dy is 0
    // when an area merely needs repainting.
    if (dy)
        gutter_->scroll(0, dy);
    else
        gutter_->update(0, rect.y(), gutter_->width(), rect.height());
}

void CodeView::paintGutter(QPaintEvent* event)
{
    QPainter painter(gutter_);
    painter.setFont(font());
    painter.setPen(gutterText_);
    // Only the blocks in view are visited, however long the text is.
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int lineHeight = fontMetrics().height();
    while (block.isValid() && top <= event->rect().bottom()) {
        const int bottom = top + qRound(blockBoundingRect(block).height());
        if (block.isVisible() && bottom >= event->rect().top())
            painter.drawText(0, top, gutter_->width() - 6, lineHeight, Qt::AlignRight,
                             QString::number(block.blockNumber() + 1));
        block = block.next();
        top = bottom;
    }
}
