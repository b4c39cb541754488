#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/render_utils.h"

class CircularProgressIndicator;
class GlyphIcon;
class QLabel;
struct ThemeData;

// One server's latency as the server lists show it, in a box 60 wide: a spinner while its test is
// queued or running (green while running), nothing before a first test, the delay coloured by quality
// after a successful test, and a red warning after a failed one.
class LatencyLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 60;
    static constexpr int kDefaultHeight = 30;
    static constexpr int kGoodBelowMs = 800;
    static constexpr int kBadFromMs = 1500;

    enum class Kind { spinner, empty, failed, delay };
    struct Appearance {
        Kind kind = Kind::empty;
        bool running = false;  // spinner only
        QString text;          // delay only: "123 ms"
        ColorRole role = ColorRole::plain;
    };
    // The first matching case wins: pending, never tested, not a whole number (an error text), a delay.
    static Appearance appearanceOf(bool pending, bool running, const QString& latency);
    // The colour a painted row gives a delay of `look`: `plain` unless the delay is good or bad.
    static QColor delayColor(const Appearance& look, const QColor& plain, const ThemeData& theme);

    explicit LatencyLabel(int height = kDefaultHeight, QWidget* parent = nullptr);

    // Writes only what changed, so a poll may call it every second.
    void setLatency(bool pending, bool running, const QString& latency);
    QString latency() const { return latency_; }
    Kind kind() const { return appearance_.kind; }

    // Tapping a delay calls it; tapping a failure asks "retry?" first and calls it on OK. Without it a
    // failure's tap shows the error.
    std::function<void()> onTapLatencyReload;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void tapFailure();

    QString latency_;
    Appearance appearance_;
    bool applied_ = false;
    CircularProgressIndicator* waitingSpinner_;
    CircularProgressIndicator* runningSpinner_;
    QLabel* delay_;
    GlyphIcon* warning_;
};
