#pragma once

#include <qcoro/qcorotask.h>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class GlyphButton;
class QCheckBox;

// Coloured labels with a checkbox each, flowing in the reading direction in at most `maxLines` rows,
// and a round expand button at the end that opens every label in the multi-select screen. The owner
// hears the checked positions (indexes into the labels) after every change.
//
// The widget keeps its own copy of the checked indexes. Giving it the same labels again keeps that
// copy; other labels start again from the given indexes. A toggle keeps the indexes largest first; a
// choice made in the multi-select screen keeps the order the screen answers.
class MultiCheckBox : public QWidget {
    Q_OBJECT
public:
    using Changed = std::function<void(const QList<int>& selectedIndexes)>;

    static constexpr int kItemHeight = 30;
    static constexpr int kItemGap = 15;

    explicit MultiCheckBox(QWidget* parent = nullptr);

    // `colors` gives each label's text colour by index; a missing or invalid one keeps the theme's.
    void setLabels(const QStringList& labels, const QList<QColor>& colors, const QList<int>& selectedIndexes);
    void setOnChanged(Changed onChanged) { onChanged_ = std::move(onChanged); }
    void setLines(int minLines, int maxLines);

    const QStringList& labels() const { return labels_; }
    const QList<int>& selectedIndexes() const { return selectedIndexes_; }
    // The labels the rows have room for now; the rest are reached through the expand button.
    int shownCount() const { return shownCount_; }
    QCheckBox* checkBox(int index) const { return boxes_.value(index); }
    GlyphButton* expandButton() const { return expand_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Placement {
        int shown = 0;
        int lines = 0;
        QList<QRect> boxes;
        QRect expand;
    };
    Placement place(int width) const;
    void relayout();
    void toggled(int index, bool checked);
    void syncChecks();
    static QCoro::Task<void> openAll(QPointer<MultiCheckBox> self);

    QStringList labels_;
    QList<int> selectedIndexes_;
    Changed onChanged_;
    int minLines_ = 1;
    int maxLines_ = 3;
    int shownCount_ = 0;
    QList<QCheckBox*> boxes_;
    QList<QColor> colors_;
    GlyphButton* expand_ = nullptr;
};
