#pragma once

#include <memory>

#include "settings_kit/multi_select_model.h"
#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class GlyphButton;
class PageHeader;
class TextFieldEx;

// Paints one choice: its name (in its own colour when it has one) and a checkbox at the right.
class MultiSelectRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 66;
    static constexpr int kInset = 10;
    static constexpr int kCheckPart = 1;

    MultiSelectRowDelegate() : RowDelegate(kRowHeight) {}
    QList<int> parts(const QModelIndex& index) const override;
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const override;
    bool rowTaps(const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Where a row's checkbox reacts, in the row's rectangle laid out left to right.
    static QRect checkBox(const QRect& row);
};

// The list of choices; a tap on a row's checkbox (or Space on the current row) toggles it, a tap
// elsewhere on the row does nothing.
class MultiSelectListView : public RowListView {
    Q_OBJECT
public:
    explicit MultiSelectListView(QWidget* parent = nullptr);
    QPoint checkPoint(int row) const;
    QPoint namePoint(int row) const;

Q_SIGNALS:
    void toggleRequested(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Lets the user tick any number of the items a caller supplies, with a search above them. The caller's
// list of chosen ids is edited in place as the user ticks; done closes the screen with that list,
// back closes it without an answer (the ticks made stay in the caller's list).
class MultiSelectScreen : public LasyRenderingState {
    Q_OBJECT
public:
    using Loader = MultiSelectRequest::Loader;

    MultiSelectScreen(QString title, Loader loadItems, std::shared_ptr<QStringList> selectedIds);
    explicit MultiSelectScreen(const MultiSelectRequest& request);

    // Pushes the screen over `from`; the answer is the chosen ids after done, none after back.
    static QCoro::Task<std::optional<QVariant>> open(PageContext from, QString title, Loader loadItems,
                                                     std::shared_ptr<QStringList> selectedIds);

    MultiSelectItemModel& model() { return model_; }
    bool loaded() const { return loaded_; }

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    static QCoro::Task<void> load(QPointer<MultiSelectScreen> self, Loader loadItems);

    QString title_;
    Loader loadItems_;
    MultiSelectItemModel model_;
    bool loaded_ = false;

    PageHeader* header_ = nullptr;
    TextFieldEx* search_ = nullptr;
    GlyphButton* clear_ = nullptr;
    MultiSelectListView* list_ = nullptr;
};
