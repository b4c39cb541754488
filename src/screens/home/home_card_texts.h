#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include "core/controller/connections.h"

// One live text a home card shows; the card redraws its line on `changed`, so a poll that writes the
// notifiers never redraws the whole screen.
class TextNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const QString& value() const { return value_; }
    // Emits only when the text differs.
    void setValue(const QString& value);

Q_SIGNALS:
    void changed(const QString& value);

private:
    QString value_;
};

// The texts of the home screen's information cards, written by the status polls.
class HomeCardTexts : public QObject {
    Q_OBJECT
public:
    explicit HomeCardTexts(QObject* parent = nullptr);

    TextNotifier runTimeInfo;
    TextNotifier memoryInfo;
    TextNotifier connectionsInfo;
    TextNotifier outletIpByCurrentSelectedInfo;
    TextNotifier trafficTotalUpload;
    TextNotifier trafficTotalDownload;
    TextNotifier trafficProxyUpload;
    TextNotifier trafficProxyDownload;
    TextNotifier trafficSpeedUpload;
    TextNotifier trafficSpeedDownload;

    // The texts shown while no statistics arrive.
    void resetWidgetNotifier();
    // One statistics snapshot; the run time only when it has a start time.
    void applyConnections(const Connections& snapshot, const QDateTime& now, bool devMode);

    // A byte count with one decimal ("1.5 KB", "512 B"); the empty text below 0.
    static QString traffic(const JsonNumber& bytes);
    // Hours without a limit, then two-digit minutes and seconds ("27:00:03").
    static QString runDuration(qint64 seconds);
    // A whole count as a decimal, a real as the core wrote it.
    static QString count(const JsonNumber& value);
};
