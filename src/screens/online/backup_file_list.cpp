/*
 * Lays out, paints and hit-tests the rows of a list of archive names, and turns button taps into
 * signals carrying the name. Painting and hit testing take the button boxes from one helper, so a
 * button is tapped where it is drawn. A tap reaches the view as a row number, which is looked up
 * in the model that setNames fills.
 */
#include "screens/online/backup_file_list.h"

#include <QPainter>

#include "settings_kit/option_list_look.h"
#include "ui/icon_set.h"
#include "ui/themes.h"

namespace {

constexpr int kButtonWidth = 44;

// Counts buttons from the row's end, before any mirroring. For a row at x 0, 400 wide, right() is
// 399: delete (0) starts at 349 and download (1) at 305.
QRect backupButtonRect(const QRect& row, int fromEnd)
{
    return QRect(row.right() - 6 - (fromEnd + 1) * kButtonWidth, row.top(), kButtonWidth, row.height());
}

}  // namespace

QList<int> BackupFileListDelegate::parts(const QModelIndex&) const
{
    return {kDownloadPart, kDeletePart};
}

QRect BackupFileListDelegate::partRect(const QStyleOptionViewItem& option, const QModelIndex& index,
                                       int part) const
{
    if (part == kDownloadPart)
        return backupButtonRect(option.rect, 1);
    if (part == kDeletePart)
        return backupButtonRect(option.rect, 0);
    return RowDelegate::partRect(option, index, part);
}

bool BackupFileListDelegate::rowTaps(const QModelIndex&) const
{
    // Only the two buttons act; a tap elsewhere on the row does nothing.
    return false;
}

void BackupFileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    const QRect row = option.rect;
    painter->save();
    QFont font = option.font;
    font.setPixelSize(14);
    painter->setFont(font);
    painter->setPen(option.palette.color(QPalette::Text));
    const QRect download = backupButtonRect(row, 1);
    // Ends 5 pixels before the download button: with that button at 305 the name covers 15 to 299.
    const QRect name(row.left() + 15, row.top(), download.left() - row.left() - 20, row.height());
    // Elided on the left, so the end of a long name stays readable.
    painter->drawText(visual(option, name), startAligned(option) | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideLeft, name.width()));
    const auto iconIn = [&](const QRect& box) {
        const QRect shown = visual(option, box);
        return QRectF(shown.center().x() - 12, shown.center().y() - 12, 24, 24);
    };
    IconSet::paint(*painter, iconIn(download), Icon::cloudDownload, option.palette.color(QPalette::Text));
    IconSet::paint(*painter, iconIn(backupButtonRect(row, 0)), Icon::removeCircle, colors().danger);
    painter->restore();
    OptionListLook::paintRowSeparator(painter, option.palette, index, row);
}

BackupFileListView::BackupFileListView(QWidget* parent)
    : RowListView(parent), model_([](const QString& name) { return name; })
{
    setObjectName(QStringLiteral("backupFileList"));
    OptionListLook::setUp(this);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setRowDelegate(new BackupFileListDelegate);
    setModel(&model_);
    onPartTapped(BackupFileListDelegate::kDownloadPart, [this](int row) {
        // A row number outside the current names is dropped before the lookup.
        if (row >= 0 && row < model_.rowCount())
            Q_EMIT downloadTapped(model_.row(row));
    });
    onPartTapped(BackupFileListDelegate::kDeletePart, [this](int row) {
        if (row >= 0 && row < model_.rowCount())
            Q_EMIT deleteTapped(model_.row(row));
    });
}

void BackupFileListView::setNames(const QStringList& names)
{
    model_.setRows(names);
}

QStringList BackupFileListView::names() const
{
    return model_.allRows();
}
