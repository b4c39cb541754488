#pragma once

#include <QDateTime>
#include <QList>
#include <functional>

#include "screens/monitor/statistics_run_args.h"
#include "settings_kit/group_item.h"

class GroupPageView;
class PageHeader;
class QLabel;
class QVBoxLayout;
class QWidget;
class Translations;

// The head every page of one run starts with: the page header, the run's span, and the options card
// whose first row picks the time window the page reads. It keeps that window, the whole run at first.
class StatisticsPageHead {
public:
    // Adds the head's widgets to the top of `layout`; the header takes `action` when given.
    void setUp(QWidget* page, QVBoxLayout* layout, QWidget* action = nullptr);
    void init(const StatisticsRunArgs& args);
    void setWindow(const QDateTime& begin, const QDateTime& end);

    // Draws the title, the span and the card: the window row, usable only with `picked` (none while a
    // page reads), then `more` rows.
    void render(const StatisticsRunArgs& args, const Translations& texts,
                std::function<void(QDateTime, QDateTime)> picked, QList<GroupItemOptions> more = {});

    PageHeader* header() const { return header_; }
    QDateTime begin() const { return begin_; }
    QDateTime end() const { return end_; }
    QDateTime minimum() const { return minimum_; }
    QDateTime maximum() const { return maximum_; }

private:
    QDateTime minimum_, maximum_, begin_, end_;
    PageHeader* header_ = nullptr;
    QLabel* span_ = nullptr;
    GroupPageView* options_ = nullptr;
};
