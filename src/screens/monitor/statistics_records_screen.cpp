/*
 * Lists the runs of a statistics store and leads from each to its detail pages or its removal.
 * buildData() asks whether the core runs, opens the store and hands over to lookForRun(), which
 * polls with a one-shot timer while a recording has not produced its first run. render() turns
 * runs_ into rows in the same order, so a tapped row number serves as an index into runs_. The
 * coroutines check a QPointer after waiting, because the screen can be gone by then. The
 * connection is shared with the pages opened from here but closed in dispose().
 */
#include "screens/monitor/statistics_records_screen.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "core/statistics/statistics_runs.h"
#include "core/vpn_service.h"
#include "i18n/translations.h"
#include "screens/monitor/monitor_routes.h"
#include "settings_kit/option_list_look.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/dialog_utils.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

// The cast is unchecked, so the index must come from a KeyedRowModel of StatisticsRunRow.
const StatisticsRunRow& statisticsRunRowAt(const QModelIndex& index)
{
    return static_cast<const KeyedRowModel<StatisticsRunRow>*>(index.model())->row(index.row());
}

}  // namespace

// A protected row offers no remove part. This, partRect() and paint() all test the same flag, so
// the icon and its tap area appear and vanish together.
QList<int> StatisticsRunRowDelegate::parts(const QModelIndex& index) const
{
    return statisticsRunRowAt(index).removable ? QList<int>{kRemovePart} : QList<int>{};
}

QRect StatisticsRunRowDelegate::partRect(const QStyleOptionViewItem& option, const QModelIndex& index,
                                         int part) const
{
    if (part != kRemovePart || !statisticsRunRowAt(index).removable)
        return {};
    const QRect rect = option.rect;
    // For a rect 400 wide and 56 high at the origin, right() is 399, so the square covers x 351 to
    // 382 and y 12 to 43. It is laid out left to right; paint() passes it through visual() before
    // drawing.
    return QRect(rect.right() - 16 - 32, rect.top() + (rect.height() - 32) / 2, 32, 32);
}

void StatisticsRunRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    const StatisticsRunRow& row = statisticsRunRowAt(index);
    const QRect rect = option.rect;
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Text));
    const QString number = QString::number(row.number);
    // Room for three digits at least, so the texts of short and long lists start at the same
    // place.
    const int numberWidth =
        std::max(textWidth(option.font, QStringLiteral("000")), textWidth(option.font, number));
    painter->drawText(visual(option, QRect(rect.left() + 16, rect.top(), numberWidth, rect.height())),
                      startAligned(option) | Qt::AlignVCenter, number);
    const int x = rect.left() + 16 + numberWidth + 12;
    // The button's space is kept free in protected rows too, so the text has the same right limit
    // in every row.
    const int right = rect.right() - 16 - 32 - 12;
    // With a height of 56 and top 0, the start time takes y 8 to 29 and the span below it y 31 to
    // 50.
    const QRect start(x, rect.top() + 8, right - x, rect.height() / 2 - 6);
    painter->drawText(visual(option, start), startAligned(option) | Qt::AlignVCenter, row.start);
    QFont small = option.font;
    small.setPointSizeF(option.font.pointSizeF() * 0.85);
    painter->setFont(small);
    QColor muted = option.palette.color(QPalette::Text);
    muted.setAlphaF(0.7);
    painter->setPen(muted);
    const QRect span(x, start.bottom() + 2, right - x, rect.height() / 2 - 8);
    // Measured with the small font it is drawn in; the metrics of the row's font would cut the
    // text too early.
    painter->drawText(visual(option, span), startAligned(option) | Qt::AlignVCenter,
                      QFontMetrics(small).elidedText(row.span, Qt::ElideRight, span.width()));
    if (row.removable) {
        const QRect remove = visual(option, partRect(option, index, kRemovePart));
        // The icon is 24 pixels wide inside the 32 pixel tap area, so a tap slightly beside it
        // still counts.
        IconSet::paint(*painter, QRectF(remove.center().x() - 12, remove.center().y() - 12, 24, 24),
                       Icon::removeCircle, colors().danger);
    }
    painter->restore();
    OptionListLook::paintRowSeparator(painter, option.palette, index, rect);
}

StatisticsRecordsScreen::StatisticsRecordsScreen(StatisticsRecordsScreenArgs args)
    : args_(std::move(args)),
      rows_([](const StatisticsRunRow& row) { return row.key; },
            [](const StatisticsRunRow& row) { return row.start + QLatin1Char(' ') + row.span; })
{
    setObjectName(QStringLiteral("StatisticsRecordsScreen"));
}

void StatisticsRecordsScreen::setupUi()
{
    header_ = new PageHeader(this);
    QVBoxLayout* layout = PageBody::stack(this, header_);
    progress_ = new CircularProgressIndicator(this);
    progress_->setObjectName(QStringLiteral("progressIndicator"));
    layout->addWidget(progress_, 1, Qt::AlignCenter);
    // The page's own margins hold the text off the window's edges (the style sheet owns a label's).
    auto* notice = new QVBoxLayout;
    notice->setContentsMargins(24, 24, 24, 24);
    recording_ = new QLabel(this);
    recording_->setObjectName(QStringLiteral("recordingLabel"));
    recording_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    recording_->setWordWrap(true);
    notice->addWidget(recording_, 1);
    layout->addLayout(notice, 1);
    recording_->hide();
    look_ = new QTimer(this);
    look_->setInterval(1000);
    // The timer fires once and is armed again only after a look has ended, so a slow query does
    // not get a second one on top of it.
    look_->setSingleShot(true);
    // Without a store the whole of buildData() runs again, which also asks anew whether the core
    // runs. With one open, reading the list is enough.
    connect(look_, &QTimer::timeout, this, [this] {
        if (database_)
            lookForRun();
        else
            buildData();
    });
    list_ = new RowListView(this);
    list_->setObjectName(QStringLiteral("runList"));
    OptionListLook::setUp(list_);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setRowDelegate(new StatisticsRunRowDelegate);
    list_->setModel(&rows_);
    layout->addWidget(list_, 1);
    connect(list_, &RowListView::tapped, this, [this](int row) { onTapRun(row); });
    // A part other than the remove button counts as a tap on the row itself.
    connect(list_, &RowListView::partTapped, this, [this](int row, int part) {
        if (part == StatisticsRunRowDelegate::kRemovePart)
            onTapDelete(row);
        else
            onTapRun(row);
    });
}

void StatisticsRecordsScreen::initState()
{
    buildData();
}

// The store is closed explicitly because other holders, such as an opened page's arguments or a
// running deletion, may still share the pointer; resetting it alone would leave the connection
// open. Both members can be null here: look_ before setupUi(), database_ while no store has been
// opened.
void StatisticsRecordsScreen::dispose()
{
    if (look_)
        look_->stop();
    if (database_)
        database_->close();
    database_.reset();
}

// Runs at the start and again from the timer while the store is missing. Both waits can outlive
// the screen, so members are touched only after the check that follows each.
QCoro::Task<> StatisticsRecordsScreen::buildData()
{
    QPointer<StatisticsRecordsScreen> self(this);
    loading_ = true;
    QCoro::Task<bool> asking = VPNService::getStarted();
    const bool running = co_await std::move(asking);
    if (!self)
        co_return;
    coreRunning_ = running;
    const int cacheDays = SettingManager::getConfig().statistics.cache_days;
    QCoro::Task<StatisticsRunsOpened> opening =
        StatisticsRuns::open(args_.dbPath, args_.isDefaultPath, cacheDays, coreRunning_);
    StatisticsRunsOpened opened = co_await std::move(opening);
    if (!self) {
        // The screen went away while the store was being opened. dispose() could not know this
        // connection, so it is closed here.
        if (opened.database)
            opened.database->close();
        co_return;
    }
    // Store and runs are put in place before loading_ falls, so a render() that finds loading
    // ended also finds the runs.
    database_ = std::move(opened.database);
    runs_ = std::move(opened.runs);
    setState([this] { loading_ = false; });
    lookForRun();
}

QCoro::Task<> StatisticsRecordsScreen::lookForRun()
{
    // All three must hold for a first run to be expected. The setting is read again at each look,
    // while coreRunning_ is the answer from the last buildData().
    const bool recording =
        args_.isDefaultPath && coreRunning_ && SettingManager::getConfig().statistics.enable;
    // Nothing to wait for: either runs are there or none is being recorded. The timer is not
    // armed, so polling ends; switching statistics off while waiting leads here at the next look
    // and clears the waiting text.
    if (!runs_.isEmpty() || !recording) {
        if (!recordingSince_.isEmpty())
            setState([this] { recordingSince_.clear(); });
        co_return;
    }
    // Set at the first look only, so the notice keeps saying 14:03 however many looks follow.
    if (recordingSince_.isEmpty())
        setState([this] { recordingSince_ = QTime::currentTime().toString(QStringLiteral("HH:mm")); });
    if (!database_) {
        // The store's files were not there when the screen came: the core makes them, and the next
        // look opens them.
        look_->start();
        co_return;
    }
    QPointer<StatisticsRecordsScreen> self(this);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecords>> listing = database_->runList();
    StatisticsRecordsResult<StatistcsRecords> runs = co_await std::move(listing);
    if (!self)
        co_return;
    if (!runs.records.isEmpty()) {
        setState([this, &runs] {
            runs_ = std::move(runs.records);
            recordingSince_.clear();
        });
        co_return;
    }
    // Still no run: look again in a second.
    look_->start();
}

void StatisticsRecordsScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.records());
    RenderUtils::setVisible(progress_, loading_);
    // Progress, list and notice exclude each other. After loading with no runs, a recordingSince_
    // of "14:03" means waiting, and an empty one means the page is simply empty; with at least one
    // run the list shows.
    const bool waiting = !loading_ && runs_.isEmpty() && !recordingSince_.isEmpty();
    // An empty page says why and how recording starts, rather than showing a blank list.
    const bool empty = !loading_ && runs_.isEmpty() && !waiting;
    RenderUtils::setVisible(list_, !loading_ && !waiting && !empty);
    RenderUtils::setVisible(recording_, waiting || empty);
    // The empty notice has three cases: another store than the default one, the default store with
    // statistics switched on, and the default store with them switched off.
    if (waiting)
        RenderUtils::setText(recording_, texts->meta.recordingSince({.p = recordingSince_}));
    else if (empty)
        RenderUtils::setText(recording_, !args_.isDefaultPath ? texts->meta.recordsEmptyFile()
                                         : SettingManager::getConfig().statistics.enable
                                             ? texts->meta.recordsEmptyConnect()
                                             : texts->meta.recordsEmptyOff());
    QList<StatisticsRunRow> rows;
    rows.reserve(runs_.size());
    for (int i = 0; i < runs_.size(); ++i) {
        // Runs come newest first, so while the core runs, index 0 is taken as the run still being
        // written. With three runs in the default store, rows 2 and 3 can then be removed; with
        // the core stopped, all three can.
        const StatistcsRecords& run = runs_[i];
        // Another store than the default one is opened read-only: none of its runs can be removed.
        const bool protectedRun = !args_.isDefaultPath || (i == 0 && coreRunning_);
        // The key is the core's start, not the number: removing row 2 of 3 turns the third row
        // into number 2, but it keeps its key.
        rows.append({run.coreStart, i + 1, statisticsShownTime(run.coreStart),
                     statisticsSpanText(run.minPersist, run.maxPersist), !protectedRun});
    }
    rows_.setRows(rows);
}

// The pointer is shared, so the page keeps the database object alive, though not open: dispose()
// closes it for all holders.
StatisticsRunArgs StatisticsRecordsScreen::argsFor(const StatistcsRecords& run) const
{
    return {database_, run.coreStart, run.minPersist, run.maxPersist, statisticsShownTime(run.coreStart)};
}

// Offers the run's pages in a sheet, waits for it to close, then opens the chosen page. An index
// outside the list, or a store that is not open, makes the tap do nothing.
QCoro::Task<> StatisticsRecordsScreen::onTapRun(int index)
{
    if (index < 0 || index >= runs_.size() || !database_)
        co_return;
    QPointer<StatisticsRecordsScreen> self(this);
    // Copied before the sheet opens, since runs_ may change while it is up.
    const StatisticsRunArgs args = argsFor(runs_[index]);
    const auto texts = context().texts();
    // Shared between the click handlers and this coroutine, so it stays valid whichever of them
    // ends first. It remains empty when the sheet is closed without a choice.
    auto chosen = std::make_shared<std::optional<TypedRoute<StatisticsRunArgs>>>();
    QList<QWidget*> entries;
    // This helper captures locals by reference, which holds because it is called only before the
    // first wait. The click handler outlives it and therefore copies the route.
    const auto entry = [&](const QString& name, const QString& text,
                           const TypedRoute<StatisticsRunArgs>& route) {
        auto* button = new QPushButton(text);
        button->setObjectName(name);
        button->setFlat(true);
        RenderUtils::setLook(button, QStringLiteral("choice"));
        // The choice is stored before the sheet closes, because closing may resume the coroutine
        // that reads it.
        connect(button, &QPushButton::clicked, button, [this, button, chosen, route] {
            *chosen = route;
            if (navigator())
                navigator()->close(button);
        });
        entries.append(button);
    };
    const QString dash = QStringLiteral("-");
    entry(QStringLiteral("requestsEntry"), texts->meta.requestRecords(),
          MonitorRoutes::statisticsRequestsScreen);
    entry(QStringLiteral("trafficChartEntry"), texts->meta.trafficTrendChart(),
          MonitorRoutes::statisticsTrafficChartScreen);
    entry(QStringLiteral("rulesChartEntry"),
          texts->meta.trafficTrendChart() + dash + texts->meta.diversionRules(),
          MonitorRoutes::statisticsRulesChartScreen);
    entry(QStringLiteral("memoryChartEntry"), texts->meta.memoryTrendChart(),
          MonitorRoutes::statisticsMemoryChartScreen);
    entry(QStringLiteral("goroutinesChartEntry"), texts->meta.goroutinesTrendChart(),
          MonitorRoutes::statisticsGoRoutinesChartScreen);
    entry(QStringLiteral("destinationEntry"),
          texts->meta.trafficStatistics() + dash + texts->meta.destination(),
          MonitorRoutes::statisticsDestinationScreen);
    entry(QStringLiteral("processEntry"), texts->meta.trafficStatistics() + dash + texts->meta.processPath(),
          MonitorRoutes::statisticsProcessScreen);
    const PageContext page = context();
    auto sheet = DialogUtils::showSheetWidgets(page, entries);
    co_await std::move(sheet);
    // The screen may have gone while the sheet was up, and without a choice there is nothing to
    // open.
    if (!self || !chosen->has_value() || !navigator())
        co_return;
    auto pushed = navigator()->push(**chosen, args);
    co_await std::move(pushed);
}

// Asks first, deletes in the store, and only then drops the run from the list, so a failed
// deletion leaves the row in place.
QCoro::Task<> StatisticsRecordsScreen::onTapDelete(int index)
{
    if (index < 0 || index >= runs_.size() || !database_)
        co_return;
    QPointer<StatisticsRecordsScreen> self(this);
    // The run is remembered by its start, not its index, which could point to another run after
    // the waits.
    const QString coreStart = runs_[index].coreStart;
    const PageContext page = context();
    auto asking = DialogUtils::showConfirmDialog(page, page.texts()->meta.removeConfirm());
    const std::optional<bool> answer = co_await std::move(asking);
    // Comparing with true treats a dialog closed without an answer like a no. The store is checked
    // again because dispose() may have released it meanwhile.
    if (!self || answer != true || !database_)
        co_return;
    // A pointer of its own keeps the database object alive during the deletion, even if dispose()
    // resets database_.
    std::shared_ptr<StatisticsDatabase> database = database_;
    QCoro::Task<QString> deleting = database->deleteRun(coreStart);
    const QString error = co_await std::move(deleting);
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        const PageContext again = context();
        const AlertOptions options{true, true, true};
        auto alert = DialogUtils::showAlertDialog(again, error, options);
        co_await std::move(alert);
        co_return;
    }
    // The list is not read from the store again; the matching entry is just taken out. If it was
    // the last one, runs_ is empty and render() shows the notice instead of the list.
    setState([this, coreStart] {
        runs_.removeIf([&](const StatistcsRecords& run) { return run.coreStart == coreStart; });
    });
}
