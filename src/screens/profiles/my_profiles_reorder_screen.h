#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class PageHeader;

// One profile of the reorder list.
struct MyProfilesReorderItem {
    QString groupId;
    QString remark;
    bool operator==(const MyProfilesReorderItem&) const = default;
};

// A list whose rows are dragged by their handle at the row's end; a drop reports the row's old position
// and the gap it was dropped into, both counted before the move.
class MyProfilesReorderListView : public RowListView {
    Q_OBJECT
public:
    explicit MyProfilesReorderListView(QWidget* parent = nullptr);
    std::function<void(int oldIndex, int newIndex)> onDrop;
    // The handle of a shown row in viewport coordinates.
    QRect handleRect(int row) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int gapAt(const QPoint& at) const;

    int dragRow_ = -1;
    int dropGap_ = -1;
};

// The page on which the user drags the profiles into a new order. It has no save button: leaving it
// reports the new order once, and only when it differs from the order at opening.
class MyProfilesReorderScreen : public LasyRenderingState {
    Q_OBJECT
public:
    using OnReorder = std::function<void(const QStringList& groupIds)>;
    explicit MyProfilesReorderScreen(OnReorder onReorder);

    const QList<MyProfilesReorderItem>& items() const { return items_; }
    MyProfilesReorderListView* list() const { return list_; }
    // A drop of the row at `oldIndex` into the gap `newIndex` (both counted before the move).
    void onReorder(int oldIndex, int newIndex);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    OnReorder onReorder_;
    QList<MyProfilesReorderItem> initialItems_;
    QList<MyProfilesReorderItem> items_;
    KeyedRowModel<MyProfilesReorderItem> model_;
    PageHeader* header_ = nullptr;
    MyProfilesReorderListView* list_ = nullptr;
};
