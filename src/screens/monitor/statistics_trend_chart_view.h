#pragma once

#include <QtCharts/QChartView>

class QValueAxis;
struct ThemeData;
class StatisticsRecordsTranfficTrendChartScreenBase;

// The line chart: Qt Charts draws grid and curves; the axis labels and the tool tip are drawn over it
// so that their texts come from the page (times and byte amounts no axis format can express).
class StatisticsTrendChartView : public QChartView {
    Q_OBJECT
public:
    static constexpr int kTicks = 5;

    explicit StatisticsTrendChartView(StatisticsRecordsTranfficTrendChartScreenBase* page);

    QValueAxis* axisX() const { return axisX_; }
    QValueAxis* axisY() const { return axisY_; }

    // The plot in view coordinates.
    QRectF plotArea() const;

    // A line's colour as its name is written on `ground`: the colour itself where it reads (a contrast
    // of 3 to 1 or more), else mixed toward the theme's `text` colour until it does. The light accents
    // keep their lines, and their names stay legible on white.
    static QColor legibleInk(const QColor& ink, const QColor& ground, const QColor& text);

Q_SIGNALS:
    // The plot took another width: its curves are reduced to it anew.
    void plotWidthChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    void drawTooltip(QPainter* painter, const ThemeData& theme, const QRectF& plot);

    StatisticsRecordsTranfficTrendChartScreenBase* page_;
    QValueAxis* axisX_ = nullptr;
    QValueAxis* axisY_ = nullptr;
    int lastPlotWidth_ = -1;
};
