/*
 * Draws a line chart's axis labels and tool tip over a Qt Charts view whose own labels and legend
 * are switched off. The constructor sets up two value axes and leaves margins where the labels go.
 * Mouse events pass their position to the page; drawForeground asks the page for the axis maxima
 * and the label texts, then calls drawTooltip for the entries at the touched point. The foreground
 * is painted in scene coordinates, while touch positions and plotArea() are in view coordinates,
 * so points must be mapped between the two.
 */
#include "screens/monitor/statistics_trend_chart_view.h"

#include <QEasingCurve>
#include <QGraphicsLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

#include "screens/monitor/statistics_trend_chart_screen.h"
#include "ui/themes.h"

namespace {

// Room beside and under the plot for the labels drawn over the chart.
constexpr int kChartBottomReserve = 40;
constexpr int kChartRightReserve = 65;

}  // namespace

StatisticsTrendChartView::StatisticsTrendChartView(StatisticsRecordsTranfficTrendChartScreenBase* page)
    : QChartView(new QChart, page), page_(page)
{
    setObjectName(QStringLiteral("chart"));
    setRenderHint(QPainter::Antialiasing);
    // Without tracking, move events would arrive only while a button is held, and the tool tip
    // would not follow a hovering pointer.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setBackgroundBrush(Qt::NoBrush);
    QChart* c = chart();
    c->legend()->hide();
    c->setBackgroundVisible(false);
    c->setBackgroundRoundness(0);
    c->layout()->setContentsMargins(0, 0, 0, 0);
    // drawForeground writes into these margins: the value labels get 65 - 4 = 61 pixels beside the
    // plot, and the time labels end 20 pixels below it, inside the reserve of 40.
    c->setMargins(QMargins(16, 8, kChartRightReserve, kChartBottomReserve));
    c->setAnimationOptions(QChart::SeriesAnimations);
    c->setAnimationDuration(250);
    c->setAnimationEasingCurve(QEasingCurve(QEasingCurve::Linear));
    axisX_ = new QValueAxis(c);
    axisY_ = new QValueAxis(c);
    for (QValueAxis* axis : {axisX_, axisY_}) {
        axis->setLabelsVisible(false);
        axis->setLineVisible(false);
        // The grid and the labels drawn by hand both count kTicks, so grid lines and labels meet.
        // Changing one count alone would shift them apart.
        axis->setTickCount(kTicks);
        axis->setMinorGridLineVisible(false);
    }
    c->addAxis(axisX_, Qt::AlignBottom);
    c->addAxis(axisY_, Qt::AlignRight);
    // The width is compared in whole pixels, so a change of height alone emits nothing.
    // lastPlotWidth_ starts at -1, which makes the first real width count as a change.
    connect(c, &QChart::plotAreaChanged, this, [this](const QRectF& area) {
        if (int(area.width()) != lastPlotWidth_) {
            lastPlotWidth_ = int(area.width());
            Q_EMIT plotWidthChanged();
        }
    });
}

QRectF StatisticsTrendChartView::plotArea() const
{
    return mapFromScene(chart()->plotArea()).boundingRect();
}

void StatisticsTrendChartView::mousePressEvent(QMouseEvent* event)
{
    page_->touch(event->position());
}

void StatisticsTrendChartView::mouseMoveEvent(QMouseEvent* event)
{
    page_->touch(event->position());
}

void StatisticsTrendChartView::leaveEvent(QEvent* event)
{
    page_->clearTouch();
    QChartView::leaveEvent(event);
}

void StatisticsTrendChartView::drawForeground(QPainter* painter, const QRectF& rect)
{
    QChartView::drawForeground(painter, rect);
    const ThemeData& theme = page_->context().theme();
    const QRectF plot = chart()->plotArea();
    const double maxX = page_->maxX(), maxY = page_->maxY();
    painter->save();
    // Time runs rightwards and the values stand at the right in every language, and the labels are
    // times and amounts, whose parts a right-to-left base direction would reorder ("KB 1.5").
    painter->setLayoutDirection(Qt::LeftToRight);
    QFont font = painter->font();
    font.setPixelSize(10);
    painter->setFont(font);
    painter->setPen(theme.onSurfaceVariant);
    for (int i = 0; i < kTicks; ++i) {
        // Five ticks give the shares 0, 0.25, 0.5, 0.75 and 1, so a maxY of 200 is labelled 0, 50,
        // 100, 150 and 200. A maximum of 0 or less leaves that axis without labels.
        const double share = double(i) / (kTicks - 1);
        if (maxX > 0) {
            const double x = plot.left() + share * plot.width();
            const QString text = page_->bottomTitle(share * maxX);
            // The outer labels stay inside the plot's width, so neither is cut at the edge.
            const Qt::Alignment align = i == 0            ? Qt::AlignLeft
                                        : i == kTicks - 1 ? Qt::AlignRight
                                                          : Qt::AlignHCenter;
            // For a tick at x = 300 the 80-pixel box starts at 300 if it is the first, at 220 if
            // the last and at 260 otherwise, to match the alignment chosen above.
            const QRectF box(i == 0 ? x : (i == kTicks - 1 ? x - 80 : x - 40), plot.bottom() + 4, 80, 16);
            painter->drawText(box, align | Qt::AlignTop, text);
        }
        if (maxY > 0) {
            const double y = plot.bottom() - share * plot.height();
            const QRectF box(plot.right() + 4, y - 8, kChartRightReserve - 4, 16);
            painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, page_->rightTitle(share * maxY));
        }
    }
    drawTooltip(painter, theme, plot);
    painter->restore();
}

namespace {

// Undoes the sRGB gamma of each channel and weighs the results by how bright the eye sees them:
// black gives 0, white 1.
double relativeLuminance(const QColor& color)
{
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
// give 1, black and white 1.05 / 0.05 = 21.
double contrastOf(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

QColor StatisticsTrendChartView::legibleInk(const QColor& ink, const QColor& ground, const QColor& text)
{
    constexpr double kReadable = 3.0;
    const QColor& toward = text;
    QColor shown = ink;
    // Each mix starts from the original ink, so step 3 is 70% ink and 30% text, not a mix of
    // mixes. The contrast is tested before mixing, which leaves a colour that already reads
    // untouched. Step 10 is the text colour itself, and the loop ends there whatever its contrast.
    for (int step = 1; step <= 10 && contrastOf(shown, ground) < kReadable; ++step) {
        const double t = step / 10.0;
        shown = QColor::fromRgbF(float(ink.redF() * (1 - t) + toward.redF() * t),
                                 float(ink.greenF() * (1 - t) + toward.greenF() * t),
                                 float(ink.blueF() * (1 - t) + toward.blueF() * t));
    }
    return shown;
}

void StatisticsTrendChartView::drawTooltip(QPainter* painter, const ThemeData& theme, const QRectF& plot)
{
    const auto& entries = page_->tooltip();
    if (entries.isEmpty() || !page_->touchedAt())
        return;
    QFont font = painter->font();
    font.setPixelSize(14);
    font.setBold(true);
    painter->setFont(font);
    const QFontMetricsF metrics(font);
    struct Line {
        QString text;
        QColor color;
        int direction;
    };
    // The time and the event read left to right. A line's name reads in the page's direction, and
    // its amount (after the last ":") stays one left-to-right piece, so that a right-to-left line
    // shows "29.3 KB" rather than "KB 29.3".
    const int valueDirection =
        page_->layoutDirection() == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    QList<Line> lines;
    double width = 0;
    for (const auto& entry : entries) {
        const QStringList parts = entry.text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            QString text = parts[i];
            int direction = Qt::TextForceLeftToRight;
            // The last line of an entry is treated as "name: amount". Splitting at the last colon
            // lets a name hold colons itself; U+2066 and U+2069 wrap the amount as an isolated
            // left-to-right run. Without a colon lastIndexOf gives -1, left(0) is empty and the
            // whole line is wrapped.
            if (i == parts.size() - 1) {
                const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
                text = text.left(colon + 1) + QChar(0x2066) + text.mid(colon + 1) + QChar(0x2069);
                direction = valueDirection;
            }
            lines.append({text, entry.color, direction});
            width = std::max(width, metrics.horizontalAdvance(text));
        }
    }
    const double lineHeight = metrics.height();
    QSizeF size(width + 16, lineHeight * lines.size() + 12);
    const QPointF at = mapToScene(page_->touchedAt()->toPoint());
    QPointF topLeft(at.x() - size.width() / 2, at.y() - size.height() - 12);
    // std::clamp needs an upper bound not below the lower one, which the inner max ensures when
    // the box is larger than the plot. With a plot from 16 to 300 and a box 120 wide, the left
    // edge stays within 16 to 180.
    topLeft.setX(std::clamp(topLeft.x(), plot.left(), std::max(plot.left(), plot.right() - size.width())));
    topLeft.setY(std::clamp(topLeft.y(), plot.top(), std::max(plot.top(), plot.bottom() - size.height())));
    const QRectF box(topLeft, size);
    painter->setPen(Qt::NoPen);
    painter->setBrush(theme.sheetBackground);
    painter->drawRoundedRect(box, 6, 6);
    painter->setPen(QPen(theme.onSurfaceVariant, 0.5));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(box, 6, 6);
    painter->setPen(theme.onSurfaceVariant);
    // Keeps the touched x even where the box was pushed aside, and comes before the texts so that
    // they lie over it.
    painter->drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.bottom()));
    double y = box.top() + 6;
    for (const Line& line : lines) {
        painter->setPen(legibleInk(line.color, theme.sheetBackground, theme.onSurface));
        painter->drawText(QRectF(box.left(), y, box.width(), lineHeight), Qt::AlignCenter | line.direction,
                          line.text);
        y += lineHeight;
    }
}
