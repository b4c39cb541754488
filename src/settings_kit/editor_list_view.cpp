/*
 * Shows an editor's texts as rows and reports what the user does with them. setEntries turns the
 * texts and their flags into entries, the delegate reads those back through data() roles while it
 * paints, and the view turns row taps, remove taps and the Delete key into signals that carry just
 * a row number. The delegate's remove rectangle is used both for drawing the icon and for the part
 * that reacts to it, so the two stay in line.
 */
#include "settings_kit/editor_list_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include "settings_kit/option_list_look.h"
#include "ui/glyph_button.h"

// The text is the key, so an edited text counts as another row, while a changed invalid flag
// leaves the key as it was. For a secret the second function gives an empty string instead of the
// text.
EditorListModel::EditorListModel(QObject* parent)
    : KeyedRowModel([](const EditorListEntry& entry) { return entry.text; },
                    [](const EditorListEntry& entry) { return entry.obscured ? QString() : entry.text; },
                    parent)
{
}

bool EditorListModel::setEntries(const QStringList& texts, const QList<bool>& invalid, bool obscured)
{
    // A redraw with the same content ends here, before a single row is built.
    if (texts == texts_ && invalid == invalid_ && obscured == obscured_)
        return false;
    texts_ = texts;
    invalid_ = invalid;
    obscured_ = obscured;
    QList<EditorListEntry> rows;
    rows.reserve(texts.size());
    // The flags may be fewer than the texts: with three texts and an empty list, all three rows
    // count as valid.
    for (int i = 0; i < texts.size(); ++i)
        rows.append({texts[i], invalid.value(i, false), obscured});
    setRows(std::move(rows));
    return true;
}

QVariant EditorListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const EditorListEntry& entry = row(index.row());
    switch (role) {
        // This is the plain text even for a secret, so whoever draws it must ask for ObscuredRole
        // too, as paint does.
        case Qt::DisplayRole:
            return entry.text;
        case InvalidRole:
            return entry.invalid;
        case ObscuredRole:
            return entry.obscured;
        default:
            return KeyedRowModel::data(index, role);
    }
}

QString EditorRowDelegate::obscured(const QString& text)
{
    // One dot per UTF-16 code unit, so the length still shows: a text of five units gives five
    // dots.
    return QString(text.size(), QChar(0x2022));
}

QRect EditorRowDelegate::removeBox(const QRect& row)
{
    // QRect::right() is left + width - 1, hence the + 1. In a row from 0 with width 300 the box
    // starts at 299 - 10 - 30 + 1 = 260 and ends at 289, which leaves the inset of 10 free.
    return QRect(row.right() - kInset - kRemoveBoxWidth + 1, row.top() + 1, kRemoveBoxWidth,
                 row.height() - 2);
}

QList<int> EditorRowDelegate::parts(const QModelIndex&) const
{
    return {kRemovePart};
}

QRect EditorRowDelegate::partRect(const QStyleOptionViewItem& option, const QModelIndex& index,
                                  int part) const
{
    return part == kRemovePart ? removeBox(option.rect) : RowDelegate::partRect(option, index, part);
}

void EditorRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    // The style draws hover and the pressed row; the text and the icon are ours.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Must come after initStyleOption, which can fill in the row's text; the style would otherwise
    // draw it beneath ours, with a secret readable.
    background.text.clear();
    background.state &= ~QStyle::State_HasFocus;
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);

    const QPalette& palette = option.palette;
    const QRect row = option.rect;
    const QRect remove = removeBox(row);
    // Leaves one inset on each side of the text: in a row 300 wide the remove box starts at 260,
    // so the text gets 260 - 20 = 240, from 10 to 249.
    const QRect textBox(row.left() + kInset, row.top(), remove.left() - row.left() - 2 * kInset,
                        row.height());
    const QColor red = palette.color(QPalette::BrightText);

    painter->save();
    QFont font = option.font;
    font.setPointSize(14);
    painter->setFont(font);
    const bool invalid = index.data(EditorListModel::InvalidRole).toBool();
    painter->setPen(invalid ? red : palette.color(QPalette::Text));
    // Dots replace the text before it is elided, so the cut is measured on what is really drawn.
    QString text = index.data(Qt::DisplayRole).toString();
    if (index.data(EditorListModel::ObscuredRole).toBool())
        text = obscured(text);
    painter->drawText(visual(option, textBox), startAligned(option),
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, textBox.width()));
    IconSet::paint(*painter, QRectF(visual(option, remove)), Icon::removeCircle, red);

    OptionListLook::paintRowSeparator(painter, palette, index, row);
    painter->restore();
}

EditorListView::EditorListView(QWidget* parent) : RowListView(parent)
{
    setObjectName(QStringLiteral("entryList"));
    OptionListLook::setUp(this);
    setRowDelegate(new EditorRowDelegate);
    setModel(&model_);
    connect(this, &RowListView::tapped, this, &EditorListView::rowTapped);
    onPartTapped(EditorRowDelegate::kRemovePart, [this](int row) { Q_EMIT removeTapped(row); });
}

QPoint EditorListView::textPoint(int row) const
{
    return pointOf(row, RowDelegate::kRowPart);
}

QPoint EditorListView::removePoint(int row) const
{
    return pointOf(row, EditorRowDelegate::kRemovePart);
}

void EditorListView::keyPressEvent(QKeyEvent* event)
{
    // Keyboard users open the current row with Return and remove it with Delete.
    const QModelIndex current = currentIndex();
    // Sends the same signal as a tap on the icon and stops there, so the base class does not see
    // the key. Without a current row, Delete goes on to the base like other keys.
    if (current.isValid() && event->key() == Qt::Key_Delete) {
        Q_EMIT removeTapped(current.row());
        return;
    }
    RowListView::keyPressEvent(event);
}
