#pragma once

#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

class ElidedLabel;

// The shared page header: a back button at the left that closes the page (without result unless the
// page gives one), an optional leading button beside it, the title centred and cut with an ellipsis,
// an optional action at the right.
//
// On the root page there is nothing to go back to, so the back button is hidden there; its box stays,
// so the title keeps its place in the middle.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    using BackResult = std::function<std::optional<QVariant>()>;

    explicit PageHeader(QWidget* parent = nullptr);
    // Cheap to call on every render: the same title again changes nothing.
    void setTitle(const QString& title);
    QString title() const;
    // Takes ownership of `action`; none leaves an empty box.
    void setAction(QWidget* action);
    // Takes ownership of `leading`, shown right of the back button (a page's expand-all button); the
    // title stays in the middle of the bar. The box is as wide as `leading` is when given.
    void setLeading(QWidget* leading);
    // What the back button hands to the page it closes, asked at the tap (the choice the page was opened
    // with); none by default.
    void setBackResult(BackResult result) { backResult_ = std::move(result); }
    QWidget* backButton() const { return back_; }
    // For a page whose title takes a tap.
    ElidedLabel* titleLabel() const { return title_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Puts `widget` alone into `slot` and makes the slot as wide; answers that width.
    static int fill(QWidget* slot, QWidget* widget, int least);
    // Pads the narrower side of the title so that it stays in the middle.
    void balance();

    QWidget* back_;
    ElidedLabel* title_;
    QWidget* leadingSlot_;
    QWidget* actionSlot_;
    class QSpacerItem* startSpacer_ = nullptr;  // the back side's padding
    class QSpacerItem* endSpacer_ = nullptr;    // the action side's padding
    int leadingWidth_ = 0;
    int actionWidth_ = 50;
    BackResult backResult_;
};
