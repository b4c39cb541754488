#pragma once

#include <QLabel>

// A label that keeps to one line and cuts its text with an ellipsis; the tooltip shows the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    // Cheap to call on every render: the same text again changes nothing.
    void setFullText(const QString& text);
    QString fullText() const { return fullText_; }
    // For a text meant to show whole (a title): a text too wide for the label is first drawn in a
    // smaller size, down to `minimumPointSize`, and cut with an ellipsis only below that. The label's
    // font at this call is the size it prefers.
    void setShrinkToFit(qreal minimumPointSize);
    // For a title in a narrow box (a card's): a text too wide for one line (in the smallest size, when it
    // shrinks to fit) breaks between words onto up to `lines` lines, and only the last one is cut with an
    // ellipsis.
    void setMaximumLines(int lines);
    // For titles side by side (cards in a row): the lines first, in the preferred size; a smaller size
    // only where a word does not fit a line even so, so neighbours keep one size.
    void setLinesBeforeShrinking(bool linesFirst);
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    // The text broken between words onto at most `lines` lines of `room` pixels.
    QString wrapped(const QFont& font, int room, int lines) const;
    // The text as drawn in `font`: on one line, or broken onto up to `lines` when one is too short.
    QString shownText(const QFont& font, int room, int lines) const;
    bool whole(const QString& shown) const;
    // The largest size from the preferred one down to the minimum that shows the text whole.
    QFont fittedFont(int room, int lines) const;
    QString fullText_;
    int maximumLines_ = 1;
    qreal preferredPointSize_ = 0;
    qreal minimumPointSize_ = 0;
    bool eliding_ = false;
    bool linesFirst_ = false;
};
