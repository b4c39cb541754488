/*
 * Runs the DNS latency test from a start button, shows its progress, and reports when the settings
 * have been filled. A tap first brings the VPN up through Biz, then hands the rows read in
 * initState to DnsLatencyTests::testAll. The queue and its results live in that class, not here,
 * so render asks it each time what to show. When the queue ends, finished applies the results, and
 * the closing redraw and alert follow only if the screen is still mounted.
 */
#include "screens/routing/dns_auto_setup_screen.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "screens/frame/biz.h"
#include "screens/routing/dns_latency_tests.h"
#include "screens/routing/dns_server_list_view.h"
#include "settings_kit/setting_rows.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/page_body.h"
#include "ui/page_header.h"

namespace {

using Tests = DnsLatencyTests;
constexpr auto kSetupQueue = DnsLatencyTests::Queue::autoSetup;

}  // namespace

DnsAutoSetupScreen::DnsAutoSetupScreen()
{
    setObjectName(QStringLiteral("DnsAutoSetupScreen"));
}

void DnsAutoSetupScreen::setupUi()
{
    header_ = new PageHeader(this);
    auto* actions = new QWidget;
    auto* actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    startButton_ = new GlyphButton(Icon::lightning, 26, actions);
    startButton_->setObjectName(QStringLiteral("startButton"));
    startButton_->setFixedSize(50, 30);
    spinner_ = new CircularProgressIndicator(actions);
    spinner_->setObjectName(QStringLiteral("testSpinner"));
    spinner_->setFixedSize(26, 26);
    actionsLayout->addWidget(startButton_);
    actionsLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    header_->setAction(actions);
    QVBoxLayout* layout = PageBody::stack(this, header_, 10);
    list_ = new DnsServerListView(this);
    layout->addWidget(list_, 1);
    connect(startButton_, &QToolButton::clicked, this, [this] { checkLatency(this); });
    connect(list_, &RowListView::partTapped, this, &DnsAutoSetupScreen::partTapped);
}

void DnsAutoSetupScreen::initState()
{
    // Read once, so row indexes and the tested servers stay the same while the screen is open.
    rows_ = Tests::rows();
    redraw_.setInterval(1000);
    // Results arrive in static lists that send no signal to this screen, so it redraws once a
    // second.
    connect(&redraw_, &QTimer::timeout, this, [this] { setState(); });
    redraw_.start();
}

void DnsAutoSetupScreen::dispose()
{
    redraw_.stop();
    SettingChange::commit(SettingEffect::nothing);
}

void DnsAutoSetupScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->SettingsScreen.dnsAutoSetServer());
    // The state comes from the queue, so a screen reopened during a test shows the spinner at
    // once.
    const bool testing = Tests::testing(kSetupQueue);
    startButton_->setVisible(!testing);
    spinner_->setVisible(testing);
    QList<DnsServerRow> shown;
    shown.reserve(rows_.size());
    for (int i = 0; i < rows_.size(); ++i) {
        const DnsServerEntry& entry = rows_[i];
        DnsServerRow row = DnsServerListView::rowFor(i, entry, kSetupQueue);
        shown.append(row);
    }
    list_->rows().setRows(shown);
}

void DnsAutoSetupScreen::partTapped(int row, int part)
{
    if (row < 0 || row >= list_->rows().rowCount())
        return;
    const DnsServerRow& tapped = list_->rows().row(row);
    const QString latency =
        part == DnsServerRowDelegate::directPart ? tapped.directLatency : tapped.currentLatency;
    // "35" parses as a number and raises no alert; "no result" does not parse, so its text is
    // shown.
    bool whole = false;
    latency.toLongLong(&whole);
    // No re-test here: an error mark only tells its text.
    if (!latency.isEmpty() && !whole)
        DialogUtils::showAlertDialog(context(), latency);
}

QCoro::Task<void> DnsAutoSetupScreen::checkLatency(QPointer<DnsAutoSetupScreen> self)
{
    const bool started =
        co_await Biz::startOrRestartIfDirtyVPN(self->context(), QStringLiteral("DnsAutoSetupScreen"));
    // The wait can outlast the screen, and another tap may have started the queue meanwhile.
    // Without the second check testAll would clear the results of the running test.
    if (!started || !self || !self->mounted() || Tests::testing(kSetupQueue))
        co_return;
    Tests::testAll(kSetupQueue, self->rows_, [self] { finished(self); });
    self->setState();
}

// When no server gave a time, nothing is applied and no alert appears.
void DnsAutoSetupScreen::finished(QPointer<DnsAutoSetupScreen> self)
{
    // The lists are filled whether or not the screen is still open.
    if (!Tests::applyAutoSetup(Tests::directLatency(), Tests::currentLatency()))
        return;
    if (!self || !self->mounted())
        return;
    self->setState();
    const PageContext ctx = self->context();
    DialogUtils::showAlertDialog(ctx, ctx.texts()->meta.done());
}
