#pragma once

#include <QStringList>

#include "core/connect_road.h"

namespace test {

// What the page would show, in order: "alert: …", "info: …" (the text, an empty line, the folded
// details), "start error: …", "tun choice: …", "say: …", "notice: …".
class RecordingRoadView : public ConnectRoad::View {
public:
    void redraw() override { ++redraws; }
    QCoro::Task<> showAlert(QString text) override
    {
        shown << QStringLiteral("alert: ") + text;
        co_return;
    }
    QCoro::Task<> showInfo(QString text, QString details) override
    {
        shown << QStringLiteral("info: ") + text + QStringLiteral("\n\n") + details;
        co_return;
    }
    QCoro::Task<> showStartError(QString text) override
    {
        shown << QStringLiteral("start error: ") + text;
        co_return;
    }
    QCoro::Task<TunChoice> askTunWithoutRight(QString text) override
    {
        shown << QStringLiteral("tun choice: ") + text;
        co_return tunChoice;
    }
    void announce(const QString& text) override { shown << QStringLiteral("say: ") + text; }
    void notify(const QString& text) override { shown << QStringLiteral("notice: ") + text; }
    void stopPolls() override { ++pollStops; }
    bool agreementAccepted() const override { return accepted; }

    QStringList shown;
    int redraws = 0;
    int pollStops = 0;
    bool accepted = true;
    // The user's answer when TUN is switched on and the core lacks the right.
    TunChoice tunChoice = TunChoice::cancel;
};

}  // namespace test
