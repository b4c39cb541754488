/*
 * Shows the records of one run as a list that grows while it is scrolled. Setup reads the filter's
 * options first, then reset() starts page 1; getData() turns each record into a row with
 * createRow(), appends it to shown_, and render() passes the whole list to the row model. A new
 * window or a confirmed filter goes through reset() again, which raises generation_ so that a page
 * still being read for the old query is dropped. The delegate tells lines apart by position alone,
 * so it depends on the order in which createRow() appends them.
 */
#include "screens/monitor/statistics_requests_list_screen.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/translations.h"
#include "import/profile_download.h"
#include "screens/monitor/monitor_routes.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/option_list_look.h"
#include "stores/remote_config.h"
#include "stores/server_manager.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

// The cast is unchecked: the delegate may only serve a view whose indexes come straight from this
// model type, with no proxy model in between.
const StatisticsRequestRow& statisticsRequestRowAt(const QModelIndex& index)
{
    return static_cast<const KeyedRowModel<StatisticsRequestRow>*>(index.model())->row(index.row());
}

// A missing time gives empty text, so a span without an end reads "12:00:00 ~ ".
QString requestTime(const std::optional<QDateTime>& time, const char* format)
{
    return time ? time->toString(QLatin1String(format)) : QString();
}

// Fixed tags and custom urltest tags get translated names; a tag that matches none of the cases is
// shown as stored.
QString chainTagName(const QString& tag, const Translations& texts)
{
    if (tag == QLatin1String("urltest_out"))
        return texts.outboundRuleMode.urltest();
    // The prefix is cut off and the rest put in brackets, so a custom group stays distinguishable
    // from the plain urltest outbound.
    if (ServerManager::isUrltestTagForCustom(tag))
        return texts.outboundRuleMode.urltest() + QLatin1Char('[') +
               ServerManager::removeUrltestTagPrefixForCustom(tag) + QLatin1Char(']');
    if (tag == QLatin1String("direct_out"))
        return texts.outboundRuleMode.direct();
    if (tag == QLatin1String("block_out"))
        return texts.outboundRuleMode.block();
    return tag;
}

}  // namespace

int StatisticsRequestRowDelegate::rowHeight(const QModelIndex& index) const
{
    // The 12 pixels are 6 above and 6 below the lines, matching the offset used in paint(): nine
    // lines take 9 * 20 + 12 = 192.
    return int(statisticsRequestRowAt(index).lines.size()) * kLineHeight + 12;
}

bool StatisticsRequestRowDelegate::rowTaps(const QModelIndex& index) const
{
    return !statisticsRequestRowAt(index).self;
}

void StatisticsRequestRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    const StatisticsRequestRow& row = statisticsRequestRowAt(index);
    const QRect rect = option.rect;
    painter->save();
    painter->setFont(option.font);
    const QColor text = option.palette.color(QPalette::Text);
    painter->setPen(text);
    const QString number = QString::number(row.number);
    // The number column is at least four digits wide, so the lines of differently numbered rows
    // start at the same x; a longer number widens the column of its own row only.
    const int numberWidth =
        std::max(textWidth(option.font, QStringLiteral("0000")), textWidth(option.font, number));
    painter->drawText(visual(option, QRect(rect.left() + 12, rect.top() + 6, numberWidth, kLineHeight)),
                      startAligned(option) | Qt::AlignVCenter, number);
    const int x = rect.left() + 12 + numberWidth + 10;
    const QFontMetrics metrics(option.font);
    for (int i = 0; i < row.lines.size(); ++i) {
        const QRect line(x, rect.top() + 6 + i * kLineHeight, rect.right() - 12 - x, kLineHeight);
        // The first two lines of a connection are its record time and its span. Event rows never
        // have ended set, so they keep the text colour.
        painter->setPen(row.ended && i < 2 ? colors().link : text);
        QString shown = row.lines[i];
        // The rule and the chain always follow the traffic line, so it is third from the end:
        // index 6 of nine lines, index 4 of seven. Counting from the start would fail, as the name
        // and package lines are optional.
        const bool speedLine = !row.speed.isEmpty() && i == row.lines.size() - 3;
        if (speedLine) {
            const int used = metrics.horizontalAdvance(shown + QLatin1Char(' '));
            painter->drawText(visual(option, line), startAligned(option) | Qt::AlignVCenter, shown);
            painter->setPen(colors().good);
            // The speed starts one space after the traffic text; the width is held at 0 when that
            // text already fills the line.
            const QRect speed(line.left() + used, line.top(), std::max(line.width() - used, 0),
                              line.height());
            painter->drawText(visual(option, speed), startAligned(option) | Qt::AlignVCenter,
                              metrics.elidedText(row.speed, Qt::ElideRight, speed.width()));
            continue;
        }
        painter->drawText(visual(option, line), startAligned(option) | Qt::AlignVCenter,
                          metrics.elidedText(shown, Qt::ElideRight, line.width()));
    }
    // The pen and font are put back first, so the separator is drawn with the painter as it was
    // handed in.
    painter->restore();
    OptionListLook::paintRowSeparator(painter, option.palette, index, rect);
}

// The first function gives a row's key, the second its text, which is all its lines joined by
// spaces.
StatistcsRecordsRequestsOutTableScreen::StatistcsRecordsRequestsOutTableScreen(StatisticsRunArgs args)
    : args_(std::move(args)),
      rows_([](const StatisticsRequestRow& row) { return row.key; },
            [](const StatisticsRequestRow& row) { return row.lines.join(QLatin1Char(' ')); })
{
    setObjectName(QStringLiteral("StatistcsRecordsRequestsOutTableScreen"));
}

// The later hop is written first: with chain1 "a" and chain0 "b" the text is "a -> b"; without
// chain1 it is just "b".
QString StatistcsRecordsRequestsOutTableScreen::getChain(const StatistcsRecordsRequestIn& record,
                                                         const Translations& texts)
{
    if (record.chain1.isEmpty())
        return chainTagName(record.chain0, texts);
    return chainTagName(record.chain1, texts) + QStringLiteral(" -> ") + chainTagName(record.chain0, texts);
}

// Any one of three tests is enough: the host, the process path or a DNS rule. Empty hosts and
// processes are passed over, so they cannot match by accident.
bool StatistcsRecordsRequestsOutTableScreen::isSelf(const StatistcsRecordsRequestIn& record)
{
    const RemoteConfigHosts& hosts = RemoteConfigHosts::current();
    if (!record.host.isEmpty()) {
        if (record.host == hosts.domain || record.host.contains(QLatin1Char('.') + hosts.domain))
            return true;
        if (!hosts.errorReportHost.isEmpty() && record.host.contains(hosts.errorReportHost))
            return true;
    }
    // Both paths are lowered, so a difference in case alone does not hide a match.
    if (!record.process.isEmpty() && record.process.toLower() == PathUtils::exePath().toLower())
        return true;
    // A rule such as "protocol=dns => x" is cut at the arrow and its left side trimmed to
    // "protocol=dns". With no arrow, or more than one, the whole text is compared.
    const QStringList parts = record.rule0.split(QStringLiteral("=>"));
    const QString condition = parts.size() == 2 ? parts[0].trimmed() : record.rule0;
    return condition == QLatin1String("protocol=dns");
}

// Builds the row from the record alone, without touching the screen's state. The caller supplies
// the number, which also becomes the key and so must differ between the rows of a list.
StatisticsRequestRow StatistcsRecordsRequestsOutTableScreen::createRow(
    const StatistcsRecordsRequestIn& record, int number, const Translations& texts)
{
    StatisticsRequestRow row;
    row.key = QString::number(number);
    row.number = number;
    row.self = isSelf(record);
    // A record with a method is an event: it gets two lines and returns early, leaving ended false
    // and speed empty, so paint() applies none of its connection rules.
    if (!record.method.isEmpty()) {
        row.event = true;
        row.lines = {requestTime(record.begin, "HH:mm:ss"), record.method};
        return row;
    }
    // The stored texts are compared, not the parsed times, so this also works when a time cannot
    // be parsed.
    row.ended = !record.endText.isEmpty() && record.persistText == record.endText;
    // A record time that was not parsed is shown as its stored text rather than left blank.
    row.lines.append(record.persist ? record.persist->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                    : record.persistText);
    row.lines.append(requestTime(record.begin, "HH:mm:ss") + QStringLiteral(" ~ ") +
                     requestTime(record.end, "HH:mm:ss"));
    row.lines.append(record.host + QLatin1Char(':') + QString::number(record.destinationPort));
    row.lines.append(record.sourceIp + QLatin1Char(':') + QString::number(record.sourcePort) +
                     QLatin1Char(' ') + record.protocol);
    // The name and the package are added only when present, so a connection has seven to nine
    // lines.
    if (const QString name = record.getProcessName(); !name.isEmpty())
        row.lines.append(name);
    if (!record.package.isEmpty())
        row.lines.append(record.package);
    row.lines.append(record.network + QStringLiteral(" ↑ ") +
                     ProxyConfUtils::convertTrafficToStringDouble(record.upload) + QStringLiteral(" ↓ ") +
                     ProxyConfUtils::convertTrafficToStringDouble(record.download));
    // A speed of zero is left out; when both are zero the text stays empty and paint() draws the
    // traffic line like the others.
    QStringList speeds;
    if (record.uploadSpeed != 0)
        speeds << QStringLiteral("↑ ") + ProxyConfUtils::convertTrafficToStringDouble(record.uploadSpeed) +
                      QStringLiteral("/s");
    if (record.downloadSpeed != 0)
        speeds << QStringLiteral("↓ ") + ProxyConfUtils::convertTrafficToStringDouble(record.downloadSpeed) +
                      QStringLiteral("/s");
    row.speed = speeds.join(QLatin1Char(' '));
    // The rule and the chain are appended even when empty and must stay the last two lines,
    // because paint() finds the traffic line from the end.
    row.lines.append(record.rule0);
    row.lines.append(getChain(record, texts));
    return row;
}

void StatistcsRecordsRequestsOutTableScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    more_ = new GlyphButton(Icon::more, 22);
    more_->setObjectName(QStringLiteral("moreButton"));
    more_->setFixedSize(44, 30);
    connect(more_, &QToolButton::clicked, this, [this] { onTapMore(); });
    head_.setUp(this, layout, more_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("statusLabel"));
    status_->setAlignment(Qt::AlignCenter);
    layout->addWidget(status_);
    list_ = new RowListView(this);
    list_->setObjectName(QStringLiteral("requestList"));
    OptionListLook::setUp(list_);
    // Rows differ in height with their number of lines, so the view must ask for each one's size.
    list_->setUniformItemSizes(false);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setRowDelegate(new StatisticsRequestRowDelegate);
    list_->setModel(&rows_);
    layout->addWidget(list_, 1);
    // Scrolling drives the paging: each move of the bar checks whether the end of the list is
    // near.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { maybeFetch(); });
}

void StatistcsRecordsRequestsOutTableScreen::initState()
{
    head_.init(args_);
    // Both custom groups get their remark in the current language; either may be absent.
    const QString custom = context().texts()->meta.custom();
    if (auto group = ServerManager::getCustomGroup())
        group->remark = custom;
    if (auto group = ServerManager::getDiversionCustomGroup())
        group->remark = custom;
    // The task is not awaited: it runs up to its first suspension here and goes on from the event
    // loop.
    preBuildData();
}

// Collects the values offered by the filter screen, one column after another, and then starts the
// list. While optionsLoading_ is set, fetchNextPage() does nothing.
QCoro::Task<> StatistcsRecordsRequestsOutTableScreen::preBuildData()
{
    QPointer<StatistcsRecordsRequestsOutTableScreen> self(this);
    optionsLoading_ = true;
    // The networks are a fixed pair and are not read from the database.
    options_.network.insert(QStringLiteral("tcp"));
    options_.network.insert(QStringLiteral("udp"));
    // The copy keeps the database alive across the awaits, even if the screen is destroyed
    // meanwhile.
    std::shared_ptr<StatisticsDatabase> database = args_.database;
    // Pairs a column with the set its values go into. Two columns may share a set: addresses and
    // host names both land in host, processes and packages both in app.
    struct Step {
        const char* column;
        OrderedTextSet NetConnectionFilter::*set;
    };
    static const Step steps[] = {{"destination_ip", &NetConnectionFilter::host},
                                 {"host", &NetConnectionFilter::host},
                                 {"destination_port", &NetConnectionFilter::port},
                                 {"process", &NetConnectionFilter::app},
                                 {"package", &NetConnectionFilter::app},
                                 {"chain1", &NetConnectionFilter::chain},
                                 {"rule0", &NetConnectionFilter::rule}};
    for (const Step& step : steps) {
        // Without a database only the networks are offered; reset() still runs and the list ends
        // up empty.
        if (!database)
            break;
        QCoro::Task<StatisticsRecordsResult<QString>> reading =
            database->distinctValues(args_.coreStart, QLatin1String(step.column));
        StatisticsRecordsResult<QString> values = co_await std::move(reading);
        // The screen may have gone during the await, so no member may be touched before this test.
        if (!self)
            co_return;
        for (const QString& value : std::as_const(values.records))
            (options_.*step.set).insert(value);
        // A failed column is only logged; the remaining columns are still read.
        if (!values.error.isEmpty())
            Log::w((QLatin1String(step.column) == QLatin1String("destination_port")
                        ? QStringLiteral("StatistcsRecordsRequestsOutTableScreen._getIntFilter exception: ")
                        : QStringLiteral(
                              "StatistcsRecordsRequestsOutTableScreen._getStringFilter exception: ")) +
                   values.error);
    }
    // Must be cleared before reset(), whose call of fetchNextPage() would otherwise return at
    // once.
    optionsLoading_ = false;
    reset();
}

void StatistcsRecordsRequestsOutTableScreen::reset()
{
    // Makes any page read still under way stale; getData() compares its own number with this one.
    ++generation_;
    lastPage_ = 0;
    ended_ = false;
    // Cleared here because a stale read returns without clearing it, which would block the new
    // first page.
    fetching_ = false;
    shown_.clear();
    setState();
    fetchNextPage();
}

void StatistcsRecordsRequestsOutTableScreen::fetchNextPage()
{
    if (optionsLoading_ || ended_ || fetching_)
        return;
    // Pages count from 1, so lastPage_ 0 means none has been read.
    getData(lastPage_ + 1, generation_);
}

void StatistcsRecordsRequestsOutTableScreen::maybeFetch()
{
    const int count = rows_.rowCount();
    // An empty list has nothing to scroll; its first page is started by reset().
    if (count == 0)
        return;
    // Looks up the row just above the bottom edge of the viewport. No row there means the rows end
    // higher up and there is room for more.
    const QModelIndex last = list_->indexAt(QPoint(1, list_->viewport()->height() - 2));
    // With 50 rows, reading starts once row index 47 reaches the bottom.
    if (!last.isValid() || last.row() >= count - 3)
        fetchNextPage();
}

QCoro::Task<> StatistcsRecordsRequestsOutTableScreen::getData(int page, quint64 generation)
{
    QPointer<StatistcsRecordsRequestsOutTableScreen> self(this);
    // Set before the first suspension, so scrolling during the read cannot start the same page
    // twice.
    fetching_ = true;
    std::shared_ptr<StatisticsDatabase> database = args_.database;
    StatisticsRecordsResult<StatistcsRecordsRequestIn> read;
    if (database) {
        QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestIn>> reading =
            database->requestPage(args_.coreStart, head_.begin(), head_.end(), *selection_, page);
        read = co_await std::move(reading);
    }
    // self is tested first, since generation_ belongs to the screen. A stale read leaves fetching_
    // alone, as it may now describe a newer read.
    if (!self || generation != generation_)
        co_return;
    fetching_ = false;
    if (!read.error.isEmpty())
        Log::w(QStringLiteral("StatistcsRecordsRequestsOutTableScreen._preBuildData exception: ") +
               read.error);
    lastPage_ = page;
    // A page without records ends the paging until the next reset(); so does a missing database,
    // which leaves the result empty.
    ended_ = read.records.isEmpty();
    const auto texts = context().texts();
    // Numbers run on across pages: after 100 shown rows the next one is 101.
    for (const StatistcsRecordsRequestIn& record : std::as_const(read.records))
        shown_.append(createRow(record, int(shown_.size()) + 1, *texts));
    setState();
    // A short first page leaves nothing to scroll: the next read ends the list.
    QMetaObject::invokeMethod(
        this, [this] { maybeFetch(); }, Qt::QueuedConnection);
}

void StatistcsRecordsRequestsOutTableScreen::setWindow(const QDateTime& begin, const QDateTime& end)
{
    // The window is kept in head_, where getData() reads it, so it has to be set before reset().
    head_.setWindow(begin, end);
    reset();
}

QCoro::Task<> StatistcsRecordsRequestsOutTableScreen::onTapMore()
{
    QPointer<StatistcsRecordsRequestsOutTableScreen> self(this);
    // Shared by the click handler and this coroutine, to tell a tap on the entry from a sheet that
    // was merely dismissed.
    auto chosen = std::make_shared<bool>(false);
    auto* button = new QPushButton(context().texts()->meta.filter());
    button->setObjectName(QStringLiteral("filterEntry"));
    button->setFlat(true);
    RenderUtils::setLook(button, QStringLiteral("choice"));
    connect(button, &QPushButton::clicked, button, [this, button, chosen] {
        *chosen = true;
        if (navigator())
            navigator()->close(button);
    });
    const PageContext page = context();
    auto sheet = DialogUtils::showSheetWidgets(page, {button});
    co_await std::move(sheet);
    // The filter opens only after the sheet has closed, and only if the screen still exists.
    if (self && *chosen)
        onTapFilter();
}

QCoro::Task<> StatistcsRecordsRequestsOutTableScreen::onTapFilter()
{
    QPointer<StatistcsRecordsRequestsOutTableScreen> self(this);
    // The filter screen edits a copy: only a confirmed selection replaces the current one.
    auto edited = std::make_shared<NetConnectionFilter>(*selection_);
    NetConnectionsFilterArgs args{options_, edited};
    auto pushed = navigator()->push(MonitorRoutes::netConnectionsFilterScreen, args);
    const auto result = co_await std::move(pushed);
    // Leaving without a result, or with false, keeps the current selection and the loaded pages.
    if (!self || !result || !*result)
        co_return;
    selection_ = edited;
    reset();
}

void StatistcsRecordsRequestsOutTableScreen::render()
{
    const auto texts = context().texts();
    RenderUtils::setToolTip(more_, texts->meta.more());
    // While the options load an empty function is passed, so there is no callback to change the
    // window with.
    head_.render(
        args_, *texts,
        optionsLoading_ ? std::function<void(QDateTime, QDateTime)>()
                        : [this](QDateTime begin, QDateTime end) { setWindow(begin, end); });
    // An empty list alone is not enough: until a page has come back empty, the records may still
    // be on their way.
    const bool empty = shown_.isEmpty() && ended_;
    RenderUtils::setVisible(status_, empty);
    RenderUtils::setText(status_, empty ? texts->meta.none() : QString());
    rows_.setRows(shown_);
}
