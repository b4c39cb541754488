#include "settings_kit/option_list_look.h"

#include <QListView>
#include <QPainter>

void OptionListLook::setUp(QListView* view)
{
    // Every row is as high as the next: the view lays out tens of thousands without asking each.
    view->setUniformItemSizes(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setMouseTracking(true);
}

void OptionListLook::paintRowSeparator(QPainter* painter, const QPalette& palette, const QModelIndex& index,
                                       const QRect& row)
{
    if (index.row() + 1 >= index.model()->rowCount())
        return;
    QColor line = palette.color(QPalette::Text);
    line.setAlphaF(0.3);
    painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), line);
}
