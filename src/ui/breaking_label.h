#pragma once

#include <QLabel>
#include <QStringList>

class QFontMetrics;

// A plain, wrapping label that keeps a word, an address or a file name whole on a line of its own when
// it fits there, and breaks one longer than a line only after "/", "_", "-", ".", ",", ";" or ":" (inside
// a piece longer than a line, at its last character that fits). The label's text stays the text as
// given, so it reads, copies and compares as it was written; only the drawn lines are broken.
class BreakingLabel : public QLabel {
    Q_OBJECT
public:
    explicit BreakingLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The lines of `text` as drawn `width` pixels wide.
    static QStringList breakLines(const QString& text, const QFontMetrics& metrics, int width);
    // The lines as this label draws them now.
    QStringList shownLines() const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int textHeight(int width) const;
};
