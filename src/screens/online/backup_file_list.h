#pragma once

#include <QStringList>

#include "ui/row_list.h"

// The archive names of a backup list (the automatic backups, the files on the WebDAV server), one row
// each with the name, a download button and a red delete button.
class BackupFileListDelegate : public RowDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 50;
    static constexpr int kDownloadPart = 1;
    static constexpr int kDeletePart = 2;
    BackupFileListDelegate() : RowDelegate(kRowHeight) {}
    QList<int> parts(const QModelIndex& index) const override;
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const override;
    bool rowTaps(const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

class BackupFileListView : public RowListView {
    Q_OBJECT
public:
    explicit BackupFileListView(QWidget* parent = nullptr);

    void setNames(const QStringList& names);
    QStringList names() const;
    // Where a user's click lands on a row's buttons.
    QPoint downloadPoint(int row) const { return pointOf(row, BackupFileListDelegate::kDownloadPart); }
    QPoint deletePoint(int row) const { return pointOf(row, BackupFileListDelegate::kDeletePart); }

Q_SIGNALS:
    void downloadTapped(const QString& name);
    void deleteTapped(const QString& name);

private:
    KeyedRowModel<QString> model_;
};
