#pragma once

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

struct ThemeData;

// JSON and YAML at once: keys, strings, numbers and literals, and YAML comments. Configurations mix
// the two (a YAML profile holds JSON-like flow maps), so one set of rules serves both.
class CodeHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit CodeHighlighter(QTextDocument* document);
    void setTheme(const ThemeData& theme);

protected:
    void highlightBlock(const QString& text) override;

private:
    struct Rule {
        QRegularExpression pattern;
        QTextCharFormat format;
        int group = 0;
    };
    QList<Rule> rules_;
};

// A read-only code view: a gutter of line numbers, the text in a fixed-pitch font, and highlighting
// for texts small enough to colour quickly. Typing changes nothing, the cursor and the arrow keys work,
// and the owner may still change the text through the document (paste and cut buttons). Only the lines
// in view are laid out, so a very long text opens at once.
class CodeView : public QPlainTextEdit {
    Q_OBJECT
public:
    // Larger texts are shown without colours: highlighting walks every line.
    static constexpr qsizetype kHighlightLimit = 512 * 1024;

    // A long text goes in a piece per turn of the event loop, so the window answers while it loads.
    static constexpr qsizetype kChunk = 1024 * 1024;

    explicit CodeView(QWidget* parent = nullptr);
    void setCode(const QString& text, const ThemeData& theme);
    // Whether pieces of the last text are still to come.
    bool loading() const { return loaded_ < pending_.size(); }
    void setTheme(const ThemeData& theme);
    bool highlighted() const { return highlighter_ != nullptr; }
    int gutterWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class CodeGutter;
    void paintGutter(QPaintEvent* event);
    void updateGutter(const QRect& rect, int dy);
    // The end of the next piece from `from`: after a line break when one is near, so no line is split.
    qsizetype pieceEnd(qsizetype from) const;
    void appendPiece(quint64 generation);

    QWidget* gutter_;
    CodeHighlighter* highlighter_ = nullptr;
    QColor gutterText_;
    QString pending_;
    qsizetype loaded_ = 0;
    quint64 generation_ = 0;
};
