#include "support/screen_faults.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBoundaryFinder>
#include <QTextItem>
#include <algorithm>
#include <limits>

#include "ui/breaking_label.h"
#include "ui/elided_label.h"
#include "ui/text_field_ex.h"

namespace test {
namespace {

// A paint engine that draws nothing and keeps each text run with the clip in force when it came.
class TextRecorder : public QPaintEngine {
public:
    TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}

    void updateState(const QPaintEngineState& state) override
    {
        if (state.state() & QPaintEngine::DirtyTransform)
            transform_ = state.transform();
        if (state.state() & QPaintEngine::DirtyClipEnabled)
            clipOn_ = state.isClipEnabled();
        QRectF clip;
        bool changed = false;
        if (state.state() & QPaintEngine::DirtyClipRegion) {
            clip = transform_.mapRect(QRectF(state.clipRegion().boundingRect()));
            changed = true;
        } else if (state.state() & QPaintEngine::DirtyClipPath) {
            clip = transform_.mapRect(state.clipPath().boundingRect());
            changed = true;
        }
        if (!changed)
            return;
        switch (state.clipOperation()) {
            case Qt::NoClip:
                clip_.reset();
                break;
            case Qt::ReplaceClip:
                clip_ = clip;
                clipOn_ = true;
                break;
            case Qt::IntersectClip:
                clip_ = clip_ ? clip_->intersected(clip) : clip;
                clipOn_ = true;
                break;
        }
    }

    void drawTextItem(const QPointF& at, const QTextItem& item) override
    {
        const QString text = item.text();
        if (text.trimmed().isEmpty())
            return;
        const QRectF box = transform_.mapRect(
            QRectF(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
        const QRectF visible = clipOn_ && clip_ ? box.intersected(*clip_) : box;
        texts.append({text, box, visible});
    }

    QList<PaintedText> texts;

private:
    QTransform transform_;
    std::optional<QRectF> clip_;
    bool clipOn_ = false;
};

class RecordingDevice : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    mutable TextRecorder engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
            case PdmWidth:
                return size_.width();
            case PdmHeight:
                return size_.height();
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return int(QPaintDevice::devicePixelRatioFScale());
            case PdmDepth:
                return 32;
            case PdmNumColors:
                return INT_MAX;
            default:
                return 0;
        }
    }

private:
    QSize size_;
};

bool shown(const QWidget* w, const QWidget* page)
{
    return w->isVisibleTo(page) && w->width() > 0;
}

// The text beside a field in its row, which names it for a reader of the failure.
QString rowTitle(const QWidget* field)
{
    for (const QWidget* row = field->parentWidget(); row; row = row->parentWidget()) {
        for (const auto* label : row->findChildren<QLabel*>()) {
            const auto* elided = qobject_cast<const ElidedLabel*>(label);
            const QString text = elided ? elided->fullText() : label->text();
            if (!text.isEmpty())
                return text;
        }
    }
    return field->objectName();
}

// Card titles side by side in one size: a title drawn smaller beside its neighbours reads as another
// kind of text. A word wider than its card may still shrink its title.
void cardTitleFaults(const QWidget* page, QStringList& faults)
{
    QMap<qreal, QString> sizes;
    for (const auto* title : page->findChildren<ElidedLabel*>(QStringLiteral("infoTitle"))) {
        if (!shown(title, page) || title->fullText().isEmpty())
            continue;
        const QStringList words = title->fullText().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const qreal size = title->font().pointSizeF();
        QFont preferred = title->font();
        preferred.setPointSizeF(sizes.isEmpty() ? size : std::max(size, sizes.lastKey()));
        const QFontMetrics metrics(preferred);
        const bool wordsFit = std::all_of(words.cbegin(), words.cend(), [&](const QString& word) {
            return metrics.horizontalAdvance(word) + 2 <= title->contentsRect().width();
        });
        if (wordsFit)
            sizes.insert(size, title->fullText());
    }
    if (sizes.size() > 1)
        faults << QStringLiteral("card titles in %1 sizes: \"%2\" at %3 pt beside \"%4\" at %5 pt")
                      .arg(sizes.size())
                      .arg(sizes.first())
                      .arg(sizes.firstKey())
                      .arg(sizes.last())
                      .arg(sizes.lastKey());
}

void labelFaults(const QWidget* page, QStringList& faults)
{
    cardTitleFaults(page, faults);
    for (const auto* label : page->findChildren<QLabel*>()) {
        const QString where = label->objectName().isEmpty() ? QStringLiteral("<label>") : label->objectName();
        // A text its layout squeezed to nothing is gone altogether.
        const auto* squeezed = qobject_cast<const ElidedLabel*>(label);
        if (squeezed && label->isVisibleTo(page) && label->width() == 0 && !squeezed->fullText().isEmpty())
            faults << QStringLiteral("%1 has no room: \"%2\"").arg(where, squeezed->fullText());
        if (!shown(label, page))
            continue;
        if (const auto* elided = qobject_cast<const ElidedLabel*>(label)) {
            // A title broken onto more lines is whole; one that lost its end is not.
            if (!elided->fullText().isEmpty() &&
                elided->text().simplified() != elided->fullText().simplified())
                faults << QStringLiteral("%1 elided: \"%2\" as \"%3\" (%4 px at %5 pt)")
                              .arg(where, elided->fullText(), elided->text())
                              .arg(elided->contentsRect().width())
                              .arg(elided->font().pointSizeF());
            continue;
        }
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText ||
            Qt::mightBeRichText(label->text()))
            continue;
        if (label->wordWrap()) {
            // A wrapping label breaks between words only: a word, a path or an address wider than the
            // label runs past its edge and is cut there.
            if (qobject_cast<const BreakingLabel*>(label))
                continue;
            // The pieces the toolkit may not break inside, as its line breaker finds them.
            const QString text = label->text();
            QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
            qsizetype start = 0;
            for (qsizetype at = breaks.toNextBoundary(); at > 0; at = breaks.toNextBoundary()) {
                const QString piece = text.mid(start, at - start).trimmed();
                start = at;
                const int needed = label->fontMetrics().horizontalAdvance(piece);
                if (needed > label->contentsRect().width() + 1)
                    faults << QStringLiteral("%1 runs past its edge: \"%2\" (%3 of %4 px)")
                                  .arg(where, piece)
                                  .arg(label->contentsRect().width())
                                  .arg(needed);
            }
            continue;
        }
        // A plain label narrower than its longest line cuts the text mid-glyph, with no ellipsis.
        int needed = 0;
        for (const QString& line : label->text().split(QLatin1Char('\n')))
            needed = std::max(needed, label->fontMetrics().horizontalAdvance(line));
        if (needed > label->contentsRect().width() + 1)
            faults << QStringLiteral("%1 clipped: \"%2\" (%3 of %4 px)")
                          .arg(where, label->text())
                          .arg(label->contentsRect().width())
                          .arg(needed);
    }
}

void fieldFaults(const QWidget* page, QStringList& faults)
{
    for (const auto* field : page->findChildren<QLineEdit*>()) {
        if (!shown(field, page) || field->isReadOnly() || !field->isEnabled())
            continue;
        if (qobject_cast<QComboBox*>(field->parentWidget()) ||
            qobject_cast<QAbstractSpinBox*>(field->parentWidget()))
            continue;
        if (field->text().isEmpty() && !field->hasFrame() && field->placeholderText().isEmpty())
            faults << QStringLiteral("%1: an empty input with neither frame nor hint").arg(rowTitle(field));
        // A value wider than its field is cut at the edge, mid-glyph, until the user scrolls through it,
        // unless the field draws it with an ellipsis.
        if (field->echoMode() != QLineEdit::Normal || field->hasFocus())
            continue;
        if (const auto* ex = qobject_cast<const TextFieldEx*>(field); ex && ex->showsElided())
            continue;
        QStyleOptionFrame frame;
        frame.initFrom(field);
        frame.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
        const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &frame, field);
        const int room = contents.width() - field->textMargins().left() - field->textMargins().right() - 4;
        const int needed = field->fontMetrics().horizontalAdvance(field->text());
        if (needed > room)
            faults << QStringLiteral("%1: the value \"%2\" is cut (%3 of %4 px)")
                          .arg(rowTitle(field), field->text())
                          .arg(room)
                          .arg(needed);
    }
}

// Paints the rows of `view` in sight onto a recorder, keeping the glyph runs and what the row painter
// laid out.
void paintRows(const QAbstractItemView* view, QList<PaintedText>* texts, QList<RowPainter::LaidOut>* laidOut,
               QList<QRectF>* marks = nullptr)
{
    const QAbstractItemModel* model = view->model();
    QAbstractItemDelegate* delegate = view->itemDelegate();
    if (!model || !delegate)
        return;
    const QWidget* viewport = view->viewport();
    RowPainter::Recording recording;
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        const QRect rect = view->visualRect(index);
        if (!rect.isValid() || !rect.intersects(viewport->rect()))
            continue;
        QStyleOptionViewItem option;
        option.initFrom(viewport);
        option.rect = rect;
        option.font = view->font();
        option.fontMetrics = QFontMetrics(view->font());
        option.direction = view->layoutDirection();
        option.palette = view->palette();
        option.widget = view;
        option.features = QStyleOptionViewItem::HasDisplay;
        RecordingDevice device(viewport->size());
        {
            QPainter painter(&device);
            painter.setFont(view->font());
            delegate->paint(&painter, option, index);
        }
        if (texts)
            texts->append(device.engine.texts);
    }
    if (laidOut)
        *laidOut = std::move(recording.laidOut);
    if (marks)
        *marks = std::move(recording.marks);
}

// The room a painted run ending in an ellipsis had: the box the row painter laid its text out in, or
// the run's own width for text drawn by other means. A word wider than its column, in a text the
// painter may break onto more lines, was cut by the column's own measure, not by a neighbour: it had
// all the room there is. (A right-to-left line may reach the recorder as runs, its ellipsis one.)
qreal roomOf(const PaintedText& painted, const QList<RowPainter::LaidOut>& laidOut)
{
    for (const RowPainter::LaidOut& text : laidOut)
        for (const QString& line : text.lines)
            if (line.endsWith(painted.text))
                return text.maxLines > 1 ? std::numeric_limits<qreal>::max() : text.box.width();
    return painted.box.width();
}

void rowFaults(const QWidget* page, QStringList& faults)
{
    for (const auto* view : page->findChildren<QAbstractItemView*>()) {
        if (!shown(view, page) || !view->model() || qobject_cast<const QComboBox*>(view->parentWidget()))
            continue;
        const QString where = view->objectName().isEmpty() ? QStringLiteral("<list>") : view->objectName();
        // A long address or agent may take the row's width and still end in an ellipsis, and one cut in
        // the middle keeps both its ends on purpose; a value whose end was cut down to a corner of the
        // row lost its room to its neighbours.
        const double squeezed = view->viewport()->width() / 2.0;
        QList<PaintedText> texts;
        QList<RowPainter::LaidOut> laidOut;
        QList<QRectF> marks;
        paintRows(view, &texts, &laidOut, &marks);
        // A text drawn across an icon of its row (a star, a warning) is read through it.
        for (const PaintedText& painted : texts)
            for (const QRectF& mark : marks)
                if (const QRectF both = painted.box.intersected(mark); both.width() > 2 && both.height() > 2)
                    faults
                        << QStringLiteral("%1 row text runs over an icon: \"%2\"").arg(where, painted.text);
        for (const RowPainter::LaidOut& text : laidOut)
            for (const QString& fault : laidOutFaults(text))
                faults << QStringLiteral("%1 row text %2").arg(where, fault);
        for (const PaintedText& painted : texts) {
            if (painted.text.endsWith(QChar(0x2026)) && roomOf(painted, laidOut) < squeezed)
                faults << QStringLiteral("%1 row value elided: \"%2\" (%3 of %4 px)")
                              .arg(where, painted.text)
                              .arg(qRound(roomOf(painted, laidOut)))
                              .arg(view->viewport()->width());
            else if (painted.visible.width() + 1 < painted.box.width())
                faults << QStringLiteral("%1 row value clipped: \"%2\" (%3 of %4 px)")
                              .arg(where, painted.text)
                              .arg(qRound(painted.visible.width()))
                              .arg(qRound(painted.box.width()));
        }
    }
}

}  // namespace

QList<PaintedText> paintedRowTexts(const QAbstractItemView* view)
{
    QList<PaintedText> texts;
    paintRows(view, &texts, nullptr);
    return texts;
}

QList<RowPainter::LaidOut> laidOutRowTexts(const QAbstractItemView* view)
{
    QList<RowPainter::LaidOut> laidOut;
    paintRows(view, nullptr, &laidOut);
    return laidOut;
}

QStringList laidOutFaults(const RowPainter::LaidOut& laidOut)
{
    const QChar ellipsis(0x2026);
    QStringList faults;
    const QString whole = laidOut.text.simplified();
    if (whole.isEmpty())
        return faults;
    const QFontMetrics metrics(laidOut.font);
    const auto fault = [&](const char* what) {
        faults << QStringLiteral("\"%1\" %2 (\"%3\" in %4 px)")
                      .arg(whole, QLatin1String(what), laidOut.lines.join(QStringLiteral(" / ")))
                      .arg(laidOut.box.width());
    };
    // A line may reach a pixel past its box where the font's descent is generous; more is cut.
    if (int(laidOut.lines.size()) * metrics.height() > laidOut.box.height() + 2)
        fault("has more lines than its box is high");
    qsizetype at = 0;
    bool endShown = false;
    for (const QString& drawn : laidOut.lines) {
        if (metrics.horizontalAdvance(drawn) > laidOut.box.width())
            fault("has a line wider than its box");
        const QString line = drawn.simplified();
        const bool elided = line.endsWith(ellipsis);
        QString stem = elided ? line.chopped(1).trimmed() : line;
        // An ellipsis after a joining letter comes with a joiner that keeps the letter's form.
        while (elided && !stem.isEmpty() && stem.back().category() == QChar::Other_Format)
            stem.chop(1);
        if (!QStringView(whole).mid(at).startsWith(stem)) {
            fault("is drawn as other words than it has");
            return faults;
        }
        const qsizetype end = at + stem.size();
        endShown = elided;
        if (elided) {
            // A word cut by its ellipsis goes on past it; the next line starts with the next word.
            const qsizetype blank = whole.indexOf(QLatin1Char(' '), end);
            at = blank < 0 ? whole.size() : blank + 1;
            continue;
        }
        if (end < whole.size() && whole[end] != QLatin1Char(' ')) {
            fault("is broken inside a word");
            at = end;  // the next line goes on with the word's rest
            continue;
        }
        at = std::min(end + 1, whole.size());
    }
    if (at < whole.size() && !endShown)
        fault("loses its end without an ellipsis");
    return faults;
}

QStringList screenFaults(const QWidget* page)
{
    QStringList faults;
    labelFaults(page, faults);
    fieldFaults(page, faults);
    rowFaults(page, faults);
    return faults;
}

}  // namespace test
