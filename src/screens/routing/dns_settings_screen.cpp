/*
 * Shows the rows that the latency tests supply as a list of DNS servers with check boxes and
 * latency cells. Opening copies the opener's choices and fills rows_; render() then turns rows_,
 * the choices and the test state into list rows, and taps come back through partTapped(), which
 * acts on the row as it was last set. Handlers change the state first and call setState() last.
 * The dialogs, the sheet and the start of the core are awaited in static coroutines that hold the
 * screen by QPointer and look at it again after a wait, because it may have closed meanwhile.
 */
#include "screens/routing/dns_settings_screen.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "i18n/translations.h"
#include "import/v2ray_txt_utils.h"
#include "screens/frame/biz.h"
#include "screens/routing/dns_latency_tests.h"
#include "screens/routing/dns_server_list_view.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/text_field_ex.h"

namespace {

using Tests = DnsLatencyTests;
constexpr auto kListQueue = DnsLatencyTests::Queue::serverList;

// The add dialog's fields and its check: the first failure's text, or none when the entry may go in.
std::optional<QString> checkNewServer(const Translations& texts, const QString& isp, const QString& url)
{
    // The checks run from the cheapest to the most specific and the first failure wins, so with
    // both fields empty the user is told about the ISP only.
    if (isp.trimmed().isEmpty())
        return texts.DnsSettingsScreen.ispCanNotEmpty();
    if (url.trimmed().isEmpty())
        return texts.DnsSettingsScreen.urlCanNotEmpty();
    // A space anywhere in the typed text counts as no address at all, so the parser is not run on
    // it.
    const std::optional<Uri> parsed =
        url.contains(QLatin1Char(' ')) ? std::nullopt : UriUtils::parseUrlFixIPV6(url);
    if (!parsed || !parsed->hasScheme())
        return texts.meta.urlInvalid();
    // The scheme is lower-cased before the lookup, so "HTTPS" is judged as "https". A refused
    // scheme gets its own message, which quotes the text as typed.
    if (!SettingConfigItemDNS::isDNSValidScheme(parsed->scheme().toLower()))
        return texts.DnsSettingsScreen.error({.p = url});
    // An accepted scheme alone is not enough, as the address must also name a host.
    if (parsed->host().isEmpty())
        return texts.meta.urlInvalid();
    return std::nullopt;
}

QToolButton* headerButton(Icon glyph, const QString& name, QWidget* parent)
{
    auto* button = new GlyphButton(glyph, 20, parent);
    button->setObjectName(name);
    button->setFixedSize(25, 30);
    return button;
}

// A tap stores its value before it closes the sheet, since the coroutine that waits for the sheet
// reads the value right after. The shared pointer in the connection keeps the number alive as long
// as the button can be clicked.
QPushButton* sheetRow(const QString& text, const QString& name, std::shared_ptr<int> choice, int value)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFlat(true);
    QObject::connect(button, &QPushButton::clicked, button, [button, choice, value] {
        *choice = value;
        // The navigator is looked up at the click, because the button has no parent yet when it is
        // built.
        if (auto* navigator = Navigator::navigatorOf(button))
            navigator->close(button);
    });
    return button;
}

QLineEdit* addDialogField(QDialog* dialog, QVBoxLayout* layout, const QString& name, const QString& label)
{
    auto* title = new QLabel(label, dialog);
    auto* edit = new TextFieldEx(dialog);
    edit->setObjectName(name);
    edit->setPlaceholderText(label);
    edit->setMinimumWidth(280);
    layout->addWidget(title);
    layout->addWidget(edit);
    return edit;
}

// Two fields and Ok, which closes the dialog with the trimmed texts only when they pass the check.
QDialog* addDialog(const PageContext& ctx, Navigator* navigator)
{
    const auto texts = ctx.texts();
    auto* dialog = new QDialog(ctx.window());
    dialog->setObjectName(QStringLiteral("dnsAddDialog"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 12);
    layout->setSpacing(10);
    QLineEdit* isp = addDialogField(dialog, layout, QStringLiteral("ispField"), QStringLiteral("ISP"));
    QLineEdit* url = addDialogField(dialog, layout, QStringLiteral("urlField"), texts->meta.url());
    // Enter in the first field only moves on to the second one.
    QObject::connect(isp, &QLineEdit::returnPressed, url, [url] { url->setFocus(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(texts->meta.cancel(), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* ok = new QPushButton(texts->meta.ok(), dialog);
    ok->setObjectName(QStringLiteral("okButton"));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog,
                     [navigator, dialog] { navigator->close(dialog); });
    // The context is captured by value, as the click comes long after this function has returned.
    // With the dialog as the receiver, the connection ends together with it.
    QObject::connect(ok, &QPushButton::clicked, dialog, [ctx, navigator, dialog, isp, url] {
        const auto failure = checkNewServer(*ctx.texts(), isp->text(), url->text());
        if (failure) {
            // Above the dialog, which stays open with what was typed.
            DialogUtils::showAlertDialog(ctx, *failure);
            return;
        }
        // The order is ISP, then address: onTapAdd() reads the two by position and ignores a
        // result that does not hold exactly two texts.
        navigator->close(dialog, QVariant(QStringList{isp->text().trimmed(), url->text().trimmed()}));
    });
    return dialog;
}

}  // namespace

DnsSettingsScreen::DnsSettingsScreen(DnsSettingsArgs args) : args_(std::move(args))
{
    setObjectName(QStringLiteral("DnsSettingsScreen"));
}

// The test button and the spinner share one place in the header, and render() shows one or the
// other. The coroutines started from the clicks run on although their returned tasks are dropped,
// which is why they take a QPointer made from this.
void DnsSettingsScreen::setupUi()
{
    header_ = new PageHeader(this);
    auto* actions = new QWidget;
    QHBoxLayout* actionsLayout = PageBody::actionRow(actions);
    testButton_ = headerButton(Icon::lightning, QStringLiteral("latencyTestButton"), actions);
    spinner_ = new CircularProgressIndicator(actions);
    spinner_->setObjectName(QStringLiteral("testSpinner"));
    spinner_->setFixedSize(25, 25);
    moreButton_ = headerButton(Icon::expandCircle, QStringLiteral("moreButton"), actions);
    actionsLayout->addWidget(testButton_);
    actionsLayout->addWidget(spinner_);
    actionsLayout->addWidget(moreButton_);
    header_->setAction(actions);
    QVBoxLayout* layout = PageBody::stack(this, header_, 10);
    list_ = new DnsServerListView(this);
    layout->addWidget(list_, 1);

    connect(testButton_, &QToolButton::clicked, this, [this] { checkLatency(this); });
    connect(moreButton_, &QToolButton::clicked, this, [this] { onTapMore(this); });
    connect(list_, &RowListView::partTapped, this, &DnsSettingsScreen::partTapped);
}

void DnsSettingsScreen::initState()
{
    // These are the screen's own copies. Later ticks change selected_ here and reach the opener
    // only through onChanged.
    selected_ = args_.selectedUrls;
    disabled_ = args_.disabledUrls;
    buildData();
    // Measurements only write their results; this shows what came and when a test ends.
    redraw_.setInterval(1000);
    connect(&redraw_, &QTimer::timeout, this, [this] { setState(); });
    redraw_.start();
}

void DnsSettingsScreen::dispose()
{
    // The timer stops first, so no further redraw is asked of a screen that is closing.
    // onTapDelete() only stages its edits, and this is the screen's commit for them.
    redraw_.stop();
    SettingChange::commit(SettingEffect::nothing);
}

// Takes a new snapshot of the servers. It has to run again after the user's own servers change,
// because both render() and a test of the whole list work from rows_.
void DnsSettingsScreen::buildData()
{
    rows_ = Tests::rows();
}

// A full selection greys out only the rows that are not ticked. With maxCount 2 and two servers
// ticked, a third cannot be added, but either of the two can still be unticked, which frees the
// others again. An address in disabled_ stays grey whether ticked or not.
bool DnsSettingsScreen::rowDisabled(const QString& url) const
{
    if (disabled_.contains(url))
        return true;
    return selected_.size() >= args_.maxCount && !selected_.contains(url);
}

void DnsSettingsScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(args_.title);
    // Read once, so that the button, the spinner and the remove controls of one pass agree with
    // each other.
    const bool testing = Tests::testing(kListQueue);
    testButton_->setVisible(!testing);
    testButton_->setToolTip(texts->meta.latencyTest());
    spinner_->setVisible(testing);
    moreButton_->setToolTip(texts->meta.more());

    QList<DnsServerRow> shown;
    shown.reserve(rows_.size());
    for (int i = 0; i < rows_.size(); ++i) {
        const DnsServerEntry& entry = rows_[i];
        DnsServerRow row = DnsServerListView::rowFor(i, entry, kListQueue);
        row.selectable = true;
        row.checked = selected_.contains(entry.url);
        row.disabled = rowDisabled(entry.url);
        // A server cannot be removed while this list is being tested, and a built-in one cannot be
        // removed at all.
        row.removable = !testing && !BuiltinDnsServers::contains(entry.url);
        shown.append(row);
    }
    list_->rows().setRows(shown);
}

void DnsSettingsScreen::partTapped(int row, int part)
{
    // A tap carries nothing but a row number, so it is checked against the rows the model holds
    // now.
    if (row < 0 || row >= list_->rows().rowCount())
        return;
    const DnsServerRow& tapped = list_->rows().row(row);
    // The address is copied out of the model's row, because the handlers below ask for a redraw
    // that sets new rows.
    const QString url = tapped.url;
    switch (part) {
        case DnsServerRowDelegate::checkPart:
            if (!tapped.disabled)
                toggle(url);
            return;
        case DnsServerRowDelegate::removePart:
            if (tapped.removable)
                onTapDelete(url);
            return;
        case DnsServerRowDelegate::directPart:
        case DnsServerRowDelegate::currentPart: {
            const QString latency =
                part == DnsServerRowDelegate::directPart ? tapped.directLatency : tapped.currentLatency;
            const bool pending =
                part == DnsServerRowDelegate::directPart ? tapped.directPending : tapped.currentPending;
            // A cell that is waiting for its test, or has no result yet, does not react to a tap.
            if (pending || latency.isEmpty())
                return;
            // The text itself tells a delay from an error. "37" reads as a whole number and is
            // measured again at once, while "timeout" does not and is first shown in a dialog that
            // offers the retry.
            bool whole = false;
            latency.toLongLong(&whole);
            if (whole)
                retest(url);
            else
                confirmRetest(this, url, latency);
            return;
        }
        default:
            return;
    }
}

// The set is updated before the callback runs, so an opener that reads selected() from it sees the
// new state. onChanged may be empty.
void DnsSettingsScreen::toggle(const QString& url)
{
    const bool nowSelected = !selected_.contains(url);
    if (nowSelected)
        selected_.insert(url);
    else
        selected_.remove(url);
    if (args_.onChanged)
        args_.onChanged(url, nowSelected);
    setState();
}

void DnsSettingsScreen::onTapDelete(const QString& url)
{
    namespace Fields = SettingFields;
    // The address is taken out of the four server lists as well as the user's own servers, so none
    // of them goes on naming a removed entry. A list without the address is staged with its
    // content unchanged.
    for (const auto& chosen : {Fields::dnsResolverServers, Fields::dnsOutboundServers,
                               Fields::dnsDirectServers, Fields::dnsProxyServers}) {
        QStringList list = chosen.of(SettingManager::getConfig());
        list.removeOne(url);
        SettingRows::stage(chosen, list);
    }
    QList<DnsServerEntry> own = Fields::dnsOwnServers.of(SettingManager::getConfig());
    const auto entry = std::find_if(own.begin(), own.end(), [&url](const auto& e) { return e.url == url; });
    if (entry != own.end())
        own.erase(entry);
    SettingRows::stage(Fields::dnsOwnServers, own);
    // The rows are rebuilt only after the staging, so that the new snapshot is taken from the
    // changed settings.
    buildData();
    setState();
}

void DnsSettingsScreen::retest(const QString& url)
{
    // Joins a running test with its outbound; does not start the core.
    Tests::testConnectLatency(kListQueue, {url}, Tests::currentOutboundTag());
    // Shows the new test state without waiting for the next tick of the timer.
    setState();
}

// The address and the error are taken by value, because the tap handler that passes them returns
// while the dialog is still open.
QCoro::Task<void> DnsSettingsScreen::confirmRetest(QPointer<DnsSettingsScreen> self, QString url,
                                                   QString error)
{
    const PageContext ctx = self->context();
    const QString text = error + QStringLiteral("\n\n") + ctx.texts()->meta.retry();
    const auto confirmed = co_await DialogUtils::showConfirmDialog(ctx, text);
    // No answer and a refusal both end here, as only an explicit true goes on.
    if (!self || !self->mounted() || confirmed != true)
        co_return;
    self->retest(url);
}

QCoro::Task<void> DnsSettingsScreen::checkLatency(QPointer<DnsSettingsScreen> self)
{
    const bool started =
        co_await Biz::startOrRestartIfDirtyVPN(self->context(), QStringLiteral("DnsSettingsScreen"));
    // The test state is looked at after the wait, not before it: a retest of a single row may have
    // begun while the core was starting. In that case the running test is left alone.
    if (!started || !self || !self->mounted() || Tests::testing(kListQueue))
        co_return;
    Tests::testAll(kListQueue, self->rows_);
    self->setState();
}

QCoro::Task<void> DnsSettingsScreen::onTapMore(QPointer<DnsSettingsScreen> self)
{
    const PageContext ctx = self->context();
    // Zero stands for a sheet that was closed without a tap on a row, and then nothing follows.
    const auto texts = ctx.texts();
    // Which row was tapped, read once the sheet has closed.
    auto choice = std::make_shared<int>(0);
    QList<QWidget*> rows{sheetRow(texts->meta.add(), QStringLiteral("moreAddButton"), choice, 1),
                         sheetRow(texts->meta.tips(), QStringLiteral("moreInfoButton"), choice, 2)};
    co_await DialogUtils::showSheetWidgets(ctx, rows);
    if (!self || !self->mounted())
        co_return;
    if (*choice == 1)
        co_await onTapAdd(self);
    else if (*choice == 2)
        co_await DialogUtils::showAlertDialog(ctx, texts->DnsSettingsScreen.dnsDesc());
}

// Asks for a new server, stores it among the user's own ones unless its address is known already,
// and rebuilds the list. A cancelled dialog leaves everything as it was.
QCoro::Task<void> DnsSettingsScreen::onTapAdd(QPointer<DnsSettingsScreen> self)
{
    const PageContext ctx = self->context();
    Navigator* navigator = ctx.navigator();
    if (!navigator)
        co_return;
    QDialog* dialog = addDialog(ctx, navigator);
    const std::optional<QVariant> result =
        co_await navigator->pushDialog(dialog, QStringLiteral("DnsAddDialog"), self);
    if (!self || !self->mounted() || !result)
        co_return;
    const QStringList entry = result->toStringList();
    if (entry.size() != 2)
        co_return;
    // A built-in address, or one of the user's own, is accepted and not stored again: the list shows it
    // already.
    const QList<DnsServerEntry>& own = SettingManager::getConfig().dns.list;
    // Only the address decides, so a known address typed with another ISP name keeps its old name.
    // The reference to the stored list is used up here, before the wait below.
    const bool known =
        BuiltinDnsServers::contains(entry[1]) ||
        std::any_of(own.begin(), own.end(), [&](const DnsServerEntry& e) { return e.url == entry[1]; });
    if (!known) {
        // The edit refers to entry, which lives in this coroutine's frame and so outlasts the wait
        // for the save.
        auto saving =
            SettingChange::edit(SettingFields::dnsOwnServers, [&entry](QList<DnsServerEntry>& list) {
                list.append({entry[0], entry[1]});
            });
        co_await std::move(saving);
        if (!self)
            co_return;
    }
    // Reached for a known address too, where the new snapshot changes nothing on its account.
    self->buildData();
    self->setState();
}
