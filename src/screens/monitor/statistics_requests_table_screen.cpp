#include "screens/monitor/statistics_requests_table_screen.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "i18n/translations.h"
#include "import/profile_download.h"
#include "settings_kit/group_item_creator.h"
#include "ui/circular_progress_indicator.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

StatisticsRecordsRequestsTableScreen::StatisticsRecordsRequestsTableScreen(StatisticsRunArgs args, By by)
    : args_(std::move(args)), by_(by)
{
}

StatistcsRecordsRequestsOutProcessScreen::StatistcsRecordsRequestsOutProcessScreen(StatisticsRunArgs args)
    : StatisticsRecordsRequestsTableScreen(std::move(args), By::process)
{
    setObjectName(QStringLiteral("StatistcsRecordsRequestsOutProcessScreen"));
}

StatistcsRecordsRequestsOutDestinationScreen::StatistcsRecordsRequestsOutDestinationScreen(
    StatisticsRunArgs args)
    : StatisticsRecordsRequestsTableScreen(std::move(args), By::destination)
{
    setObjectName(QStringLiteral("StatistcsRecordsRequestsOutDestinationScreen"));
}

QString StatisticsRecordsRequestsTableScreen::share(double value, double total)
{
    if (total == 0)
        return QStringLiteral("0.00%");
    return QString::number(100.0 * value / total, 'f', 2) + QLatin1Char('%');
}

void StatisticsRecordsRequestsTableScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    header_ = new PageHeader(this);
    layout->addWidget(header_);
    span_ = new QLabel(this);
    span_->setObjectName(QStringLiteral("spanLabel"));
    span_->setAlignment(Qt::AlignCenter);
    layout->addWidget(span_);
    options_ = new GroupPageView(this);
    options_->setObjectName(QStringLiteral("options"));
    layout->addWidget(options_);
    progress_ = new CircularProgressIndicator(this);
    progress_->setObjectName(QStringLiteral("progressIndicator"));
    layout->addWidget(progress_, 1, Qt::AlignCenter);
    model_ = new QStandardItemModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("table"));
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionsClickable(true);
    table_->setContentsMargins(8, 0, 8, 8);
    layout->addWidget(table_, 1);
    connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { setSortColumn(column); });
    // A long press on a program's cell shows where it lies.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (by_ != By::process || index.column() != 0)
            return;
        // With data desensitization the store keeps only the program's name, which says nothing of where
        // it lies: only a whole path leads to a folder.
        const QString path = model_->item(index.row(), 0)->toolTip();
        if (QFileInfo(path).isAbsolute())
            FileUtils::openDirectory(QFileInfo(path).absolutePath());
    });
}

void StatisticsRecordsRequestsTableScreen::initState()
{
    queryMinDate_ = statisticsWindowBound(args_.minPersist);
    queryMaxDate_ = statisticsWindowBound(args_.maxPersist);
    queryBeginDate_ = queryMinDate_;
    queryEndDate_ = queryMaxDate_;
    if (by_ == By::process)
        sortColumn_ = 2;
    buildData();
}

void StatisticsRecordsRequestsTableScreen::setSortColumn(int column)
{
    setState([this, column] { sortColumn_ = std::clamp(column, 0, 4); });
}

void StatisticsRecordsRequestsTableScreen::setTop100(bool on)
{
    setState([this, on] { top100_ = on; });
}

void StatisticsRecordsRequestsTableScreen::setWindow(const QDateTime& begin, const QDateTime& end)
{
    queryBeginDate_ = begin;
    queryEndDate_ = end;
    buildData();
}

QCoro::Task<> StatisticsRecordsRequestsTableScreen::buildData()
{
    QPointer<StatisticsRecordsRequestsTableScreen> self(this);
    const quint64 generation = ++generation_;
    setState([this] { loading_ = true; });
    QList<StatistcsRecordsRequestInBy> rows;
    if (args_.database) {
        const auto format =
            StatisticsRecordsQueryFormat::getByUnit(DurationUnit::second, queryBeginDate_, queryEndDate_);
        std::shared_ptr<StatisticsDatabase> database = args_.database;
        QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestInBy>> reading =
            by_ == By::process ? database->processSums(args_.coreStart, format)
                               : database->destinationSums(args_.coreStart, format);
        StatisticsRecordsResult<StatistcsRecordsRequestInBy> read = co_await std::move(reading);
        if (!self || generation != generation_)
            co_return;
        if (!read.error.isEmpty())
            Log::w((by_ == By::process
                        ? QStringLiteral("StatistcsRecordsRequestsOutProcessScreen.buildDatas exception: ")
                        : QStringLiteral(
                              "StatistcsRecordsRequestsOutDestinationScreen.buildDatas exception: ")) +
                   read.error);
        rows = std::move(read.records);
    }
    setState([this, rows = std::move(rows)]() mutable {
        rows_ = std::move(rows);
        totalUpload_ = 0;
        totalDownload_ = 0;
        for (const auto& row : std::as_const(rows_)) {
            totalUpload_ += row.upload;
            totalDownload_ += row.download;
        }
        loading_ = false;
    });
}

QString StatisticsRecordsRequestsTableScreen::label(const StatistcsRecordsRequestInBy& row) const
{
    return by_ == By::process ? row.process : row.host;
}

void StatisticsRecordsRequestsTableScreen::sortRows()
{
    switch (sortColumn_) {
        case 0:
            std::stable_sort(rows_.begin(), rows_.end(),
                             [this](const auto& a, const auto& b) { return label(a) < label(b); });
            break;
        case 1:
        case 3:
            std::stable_sort(rows_.begin(), rows_.end(),
                             [](const auto& a, const auto& b) { return a.upload > b.upload; });
            break;
        default:
            std::stable_sort(rows_.begin(), rows_.end(),
                             [](const auto& a, const auto& b) { return a.download > b.download; });
            break;
    }
}

void StatisticsRecordsRequestsTableScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(args_.title);
    RenderUtils::setText(span_, statisticsSpanText(args_.minPersist, args_.maxPersist));

    QList<GroupItemOptions> items;
    GroupItemOptions period = statisticsPeriodRow(
        texts->meta.dateTimePeriod(), queryBeginDate_, queryEndDate_, queryMinDate_, queryMaxDate_,
        loading_ ? std::function<void(QDateTime, QDateTime)>()
                 : [this](QDateTime begin, QDateTime end) { setWindow(begin, end); });
    items.append(period);
    if (by_ == By::destination) {
        GroupItemOptions top;
        top.switchOptions = std::make_shared<GroupItemSwitchOptions>();
        top.switchOptions->name = QStringLiteral("TOP100");
        top.switchOptions->switchValue = top100_;
        top.switchOptions->onSwitch = GroupCallbacks::now<bool>([this](bool on) { setTop100(on); });
        items.append(top);
    }
    options_->setGroups({GroupItem{std::nullopt, 46, items}});

    RenderUtils::setVisible(progress_, loading_);
    RenderUtils::setVisible(table_, !loading_);
    if (loading_)
        return;
    sortRows();
    const QString up = QStringLiteral("↑ "), down = QStringLiteral("↓ ");
    const QStringList headers = {by_ == By::process ? texts->meta.processPath() : texts->meta.destination(),
                                 up + texts->meta.traffic(), down + texts->meta.traffic(),
                                 up + texts->meta.percentage(), down + texts->meta.percentage()};
    model_->clear();
    model_->setColumnCount(5);
    for (int c = 0; c < headers.size(); ++c) {
        auto* item = new QStandardItem(headers[c]);
        item->setToolTip(headers[c]);
        if (c == sortColumn_)
            item->setForeground(context().theme().link);
        model_->setHorizontalHeaderItem(c, item);
    }
    const qsizetype shown =
        by_ == By::destination && top100_ ? std::min<qsizetype>(100, rows_.size()) : rows_.size();
    for (qsizetype i = 0; i < shown; ++i) {
        const StatistcsRecordsRequestInBy& row = rows_[i];
        const QString full = label(row);
        auto* name = new QStandardItem(by_ == By::process ? QFileInfo(full).fileName() : full);
        name->setToolTip(full);
        QList<QStandardItem*> cells{
            name, new QStandardItem(ProxyConfUtils::convertTrafficToStringDouble(row.upload)),
            new QStandardItem(ProxyConfUtils::convertTrafficToStringDouble(row.download)),
            new QStandardItem(share(row.upload, totalUpload_)),
            new QStandardItem(share(row.download, totalDownload_))};
        for (int c = 1; c < cells.size(); ++c)
            cells[c]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        model_->appendRow(cells);
    }
}
