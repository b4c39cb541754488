#include "settings_kit/editor_list_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "settings_kit/option_list_look.h"
#include "ui/glyph_button.h"

bool EditorListModel::setEntries(const QStringList& texts, const QList<bool>& invalid, bool obscured)
{
    if (texts == texts_ && invalid == invalid_ && obscured == obscured_)
        return false;
    beginResetModel();
    texts_ = texts;
    invalid_ = invalid;
    obscured_ = obscured;
    endResetModel();
    return true;
}

int EditorListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(texts_.size());
}

QVariant EditorListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= texts_.size())
        return {};
    switch (role) {
        case Qt::DisplayRole:
            return texts_[index.row()];
        case InvalidRole:
            return invalid_.value(index.row(), false);
        case ObscuredRole:
            return obscured_;
        default:
            return {};
    }
}

QString EditorRowDelegate::obscured(const QString& text)
{
    return QString(text.size(), QChar(0x2022));
}

QRect EditorRowDelegate::removeBox(const QRect& row)
{
    return QRect(row.right() - kInset - kRemoveBoxWidth + 1, row.top() + 1, kRemoveBoxWidth,
                 row.height() - 2);
}

QSize EditorRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), kRowHeight};
}

void EditorRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    // The style draws hover and the pressed row; the text and the icon are ours.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.state &= ~QStyle::State_HasFocus;
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);

    const QPalette& palette = option.palette;
    const QRect row = option.rect;
    const QRect remove = removeBox(row);
    const QRect textBox(row.left() + kInset, row.top(), remove.left() - row.left() - 2 * kInset,
                        row.height());
    const QColor red = palette.color(QPalette::BrightText);

    painter->save();
    QFont font = option.font;
    font.setPointSize(14);
    painter->setFont(font);
    const bool invalid = index.data(EditorListModel::InvalidRole).toBool();
    painter->setPen(invalid ? red : palette.color(QPalette::Text));
    QString text = index.data(Qt::DisplayRole).toString();
    if (index.data(EditorListModel::ObscuredRole).toBool())
        text = obscured(text);
    painter->drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, textBox.width()));
    GlyphButton::paintGlyph(*painter, QRectF(remove), GlyphButton::Glyph::removeCircle, red);

    OptionListLook::paintRowSeparator(painter, palette, index, row);
    painter->restore();
}

EditorListView::EditorListView(QWidget* parent) : QListView(parent)
{
    setObjectName(QStringLiteral("entryList"));
    OptionListLook::setUp(this);
    setItemDelegate(new EditorRowDelegate(this));
    setModel(&model_);
}

QPoint EditorListView::textPoint(int row) const
{
    const QRect r = visualRect(model_.index(row));
    return QPoint(r.left() + EditorRowDelegate::kInset + 4, r.center().y());
}

QPoint EditorListView::removePoint(int row) const
{
    return EditorRowDelegate::removeBox(visualRect(model_.index(row))).center();
}

void EditorListView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid())
        return;
    if (EditorRowDelegate::removeBox(visualRect(index)).contains(at))
        Q_EMIT removeTapped(index.row());
    else
        Q_EMIT rowTapped(index.row());
}

void EditorListView::keyPressEvent(QKeyEvent* event)
{
    // Keyboard users open the current row with Return and remove it with Delete.
    const QModelIndex current = currentIndex();
    if (current.isValid() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        Q_EMIT rowTapped(current.row());
        return;
    }
    if (current.isValid() && event->key() == Qt::Key_Delete) {
        Q_EMIT removeTapped(current.row());
        return;
    }
    QListView::keyPressEvent(event);
}
