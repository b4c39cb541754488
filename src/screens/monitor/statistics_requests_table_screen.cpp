/*
 * Shows the traffic of one run, summed per program or per destination, as a sortable table with
 * each row's share of the totals. buildData() reads the sums for the window held in head_ and
 * replaces rows and totals in one state change; render() then passes headers, sorting, limit and
 * any new rows to the table model. Each read takes a new generation_, so a slower earlier one
 * cannot overwrite a later result. One class serves both groupings: by_ decides the query, the
 * label and the options offered.
 */
#include "screens/monitor/statistics_requests_table_screen.h"

#include <QFileInfo>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "i18n/translations.h"
#include "import/profile_download.h"
#include "settings_kit/group_item_creator.h"
#include "ui/circular_progress_indicator.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

StatisticsRecordsRequestsTableScreen::StatisticsRecordsRequestsTableScreen(StatisticsRunArgs args, By by)
    : args_(std::move(args)), by_(by)
{
}

// The two subclasses only fix the grouping and the object name; all behaviour is in the base
// class.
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
    // Avoids dividing by zero when nothing was transferred; otherwise 1 of 3 gives "33.33%".
    if (total == 0)
        return QStringLiteral("0.00%");
    return QString::number(100.0 * value / total, 'f', 2) + QLatin1Char('%');
}

void StatisticsRecordsRequestsTableScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    head_.setUp(this, layout);
    progress_ = new CircularProgressIndicator(this);
    progress_->setObjectName(QStringLiteral("progressIndicator"));
    layout->addWidget(progress_, 1, Qt::AlignCenter);

    using Row = StatistcsRecordsRequestInBy;
    // Takes a pointer to a member, so upload and download share one formatter. The inner lambda
    // copies the pointer because it outlives this call.
    const auto traffic = [](double Row::*field) {
        return [field](const Row& row) { return ProxyConfUtils::convertTrafficToStringDouble(row.*field); };
    };
    // Tells whether a goes before b; "greater than" puts the largest traffic at the top.
    const auto largerFirst = [](double Row::*field) {
        return [field](const Row& a, const Row& b) { return a.*field > b.*field; };
    };
    constexpr Qt::Alignment kNumber = Qt::AlignRight | Qt::AlignVCenter;
    // The order here is what column numbers mean elsewhere: render() lists its headers in the same
    // order and setSortColumn() takes 0 to 4. The share columns sort by the raw amounts, which
    // gives the same order, as all rows are divided by one total.
    QList<TableModel::Column> columns{
        {.text =
             [this](const Row& row) {
                 // A program is shown by its file name only; the tooltip carries the whole path.
                 return by_ == By::process ? QFileInfo(label(row)).fileName() : label(row);
             },
         .toolTip = [this](const Row& row) { return label(row); },
         .before = [this](const Row& a, const Row& b) { return label(a) < label(b); }},
        {.text = traffic(&Row::upload), .alignment = kNumber, .before = largerFirst(&Row::upload)},
        {.text = traffic(&Row::download), .alignment = kNumber, .before = largerFirst(&Row::download)},
        {.text = [this](const Row& row) { return share(row.upload, totalUpload_); },
         .alignment = kNumber,
         .before = largerFirst(&Row::upload)},
        {.text = [this](const Row& row) { return share(row.download, totalDownload_); },
         .alignment = kNumber,
         .before = largerFirst(&Row::download)},
    };
    // The label identifies a row, and it is the full path even where the cell shows just the file
    // name.
    model_ = new TableModel([this](const Row& row) { return label(row); }, std::move(columns), this);
    table_ = new RowTableView(this);
    table_->setObjectName(QStringLiteral("table"));
    table_->setModel(model_);
    table_->setContentsMargins(8, 0, 8, 8);
    layout->addWidget(table_, 1);
    // The table only reports the column asked for; the choice is stored in sortColumn_ and reaches
    // the model through render().
    connect(table_, &RowTableView::sortAsked, this, [this](int column) { setSortColumn(column); });
    // A long press on a program's cell shows where it lies.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (by_ != By::process || index.column() != 0)
            return;
        // With data desensitization the store keeps only the program's name, which says nothing of where
        // it lies: only a whole path leads to a folder.
        const QString path = label(model_->row(index.row()));
        if (QFileInfo(path).isAbsolute())
            FileUtils::openDirectory(QFileInfo(path).absolutePath());
    });
}

void StatisticsRecordsRequestsTableScreen::initState()
{
    // Must come before buildData(), which takes the window from head_.
    head_.init(args_);
    // Programs start sorted by download; destinations keep the default column 1, upload.
    if (by_ == By::process)
        sortColumn_ = 2;
    buildData();
}

void StatisticsRecordsRequestsTableScreen::setSortColumn(int column)
{
    // Keeps the number within the five columns: 7 becomes 4, -1 becomes 0.
    setState([this, column] { sortColumn_ = std::clamp(column, 0, 4); });
}

void StatisticsRecordsRequestsTableScreen::setTop100(bool on)
{
    setState([this, on] { top100_ = on; });
}

void StatisticsRecordsRequestsTableScreen::setWindow(const QDateTime& begin, const QDateTime& end)
{
    head_.setWindow(begin, end);
    buildData();
}

// Reads the sums for the current window and publishes them. It may be started again while an
// earlier call is waiting; only the latest one stores its result.
QCoro::Task<> StatisticsRecordsRequestsTableScreen::buildData()
{
    QPointer<StatisticsRecordsRequestsTableScreen> self(this);
    const quint64 generation = ++generation_;
    // Hides the table and withholds the window callback in render() until the read is done.
    setState([this] { loading_ = true; });
    QList<StatistcsRecordsRequestInBy> rows;
    if (args_.database) {
        const auto format =
            StatisticsRecordsQueryFormat::getByUnit(DurationUnit::second, head_.begin(), head_.end());
        // This copy keeps the database alive during the await, even if the screen goes away.
        std::shared_ptr<StatisticsDatabase> database = args_.database;
        QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestInBy>> reading =
            by_ == By::process ? database->processSums(args_.coreStart, format)
                               : database->destinationSums(args_.coreStart, format);
        StatisticsRecordsResult<StatistcsRecordsRequestInBy> read = co_await std::move(reading);
        // A stale read returns without clearing loading_, because the newer one is still
        // responsible for it.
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
    // Rows, version, totals and loading_ change together, so a render never sees new rows with old
    // totals. Without a database the rows are empty and both totals are 0.
    setState([this, rows = std::move(rows)]() mutable {
        rows_ = std::move(rows);
        ++rowsVersion_;
        totalUpload_ = 0;
        totalDownload_ = 0;
        // The totals cover all rows read, not just those shown: with TOP100 on, the visible shares
        // can add up to less than 100%.
        for (const auto& row : std::as_const(rows_)) {
            totalUpload_ += row.upload;
            totalDownload_ += row.download;
        }
        loading_ = false;
    });
}

// The one place that picks the grouping's text; cells, tooltips, name sorting and row keys all go
// through it.
QString StatisticsRecordsRequestsTableScreen::label(const StatistcsRecordsRequestInBy& row) const
{
    return by_ == By::process ? row.process : row.host;
}

void StatisticsRecordsRequestsTableScreen::render()
{
    const auto texts = context().texts();
    QList<GroupItemOptions> more;
    // Only destinations get the TOP100 switch.
    if (by_ == By::destination) {
        GroupItemOptions top;
        top.switchOptions = std::make_shared<GroupItemSwitchOptions>();
        top.switchOptions->name = QStringLiteral("TOP100");
        top.switchOptions->switchValue = top100_;
        top.switchOptions->onSwitch = GroupCallbacks::now<bool>([this](bool on) { setTop100(on); });
        more.append(top);
    }
    head_.render(
        args_, *texts,
        loading_ ? std::function<void(QDateTime, QDateTime)>()
                 : [this](QDateTime begin, QDateTime end) { setWindow(begin, end); },
        more);

    RenderUtils::setVisible(progress_, loading_);
    RenderUtils::setVisible(table_, !loading_);
    // The model is left as it was while loading; the render after the read brings it up to date.
    if (loading_)
        return;
    const QString up = QStringLiteral("↑ "), down = QStringLiteral("↓ ");
    model_->setHeaders({by_ == By::process ? texts->meta.processPath() : texts->meta.destination(),
                        up + texts->meta.traffic(), down + texts->meta.traffic(),
                        up + texts->meta.percentage(), down + texts->meta.percentage()});
    model_->setSortColumn(sortColumn_);
    // top100_ is true by default for programs too, so the grouping has to be tested as well.
    model_->setLimit(by_ == By::destination && top100_ ? std::optional<qsizetype>(100) : std::nullopt);
    // Changing the sorting or the limit renders again without passing the rows anew. shownRows_
    // starts at the largest value, so the first render after a read always passes them.
    if (shownRows_ != rowsVersion_) {
        shownRows_ = rowsVersion_;
        model_->setTableRows(rows_);
        // The shares are of the new totals.
        model_->refreshAll();
    }
}
