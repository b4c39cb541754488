#pragma once

#include <QWidget>

class ElidedLabel;

// The shared page header: a back button at the left that closes the page without result, the title
// centred and cut with an ellipsis, an optional action at the right.
//
// On the root page there is nothing to go back to, so the back button is hidden there; its box stays,
// so the title keeps its place in the middle.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    explicit PageHeader(QWidget* parent = nullptr);
    // Cheap to call on every render: the same title again changes nothing.
    void setTitle(const QString& title);
    QString title() const;
    // Takes ownership of `action`; none leaves an empty box.
    void setAction(QWidget* action);
    QWidget* backButton() const { return back_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* back_;
    ElidedLabel* title_;
    QWidget* actionSlot_;
    class QSpacerItem* backSpacer_ = nullptr;  // as wide as the action slot beyond one button
};
