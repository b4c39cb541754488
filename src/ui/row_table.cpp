/*
 * Sets up the table view and turns header clicks into sortAsked; the view itself reorders no rows.
 */
#include "ui/row_table.h"

#include <QBrush>
#include <QHeaderView>

#include "ui/themes.h"

QVariant rowTableHeaderColor()
{
    // Qt's foreground role expects a QBrush, so the colour travels wrapped in one.
    return QVariant::fromValue(QBrush(RowDelegate::colors().link));
}

RowTableView::RowTableView(QWidget* parent) : QTableView(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    horizontalHeader()->setSectionsClickable(true);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &RowTableView::sortAsked);
}
