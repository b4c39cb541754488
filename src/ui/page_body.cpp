/*
 * Builds the scrolling column a page fills with its rows, together with the layouts around it. The
 * constructor joins content widget, column and scroll area; the page then adds rows and calls
 * `end()` last. The static helpers work on widgets the caller passes in and need no body.
 */
#include "ui/page_body.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/page_header.h"

PageBody::PageBody(QWidget* page, const QString& objectName, Look look)
    : QScrollArea(page), content_(new QWidget), column_(new QVBoxLayout(content_))
{
    setObjectName(objectName);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(look.vertical);
    // The page's own background (a colour or a picture) shows through.
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    column_->setContentsMargins(look.margins);
    if (look.spacing >= 0)
        column_->setSpacing(look.spacing);
    // The scroll area takes ownership of the content here, with its column already installed.
    setWidget(content_);
}

// The stretch takes the spare height, so a row added afterwards would sit below that gap.
void PageBody::end()
{
    column_->addStretch(1);
}

QVBoxLayout* PageBody::stack(QWidget* page, PageHeader* header, int spacing)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(header);
    return layout;
}

QHBoxLayout* PageBody::actionRow(QWidget* box, int spacing)
{
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}
