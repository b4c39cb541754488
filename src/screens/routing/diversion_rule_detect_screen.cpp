/*
 * Checks one domain against the running core and lists the state of the core's remote rule sets. A
 * press on the button validates the typed text, gets the core running, optionally resolves the
 * domain, then asks for the matching rule and outbound chain and for the size of each rule set.
 * Results land in plain string members, and render() copies them to the labels, so a change shows
 * after setState(). The rule-set list is filled apart from that by loadStates(), once at the start
 * and again after a finished check, with a generation number deciding which request may write.
 * Each wait is followed by a test that the screen still exists and is mounted.
 */
#include "screens/routing/diversion_rule_detect_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "core/controller/clash_api.h"
#include "core/netcheck/net_check_steps.h"
#include "foundation/json_utils.h"
#include "foundation/network_utils.h"
#include "i18n/translations.h"
#include "screens/frame/biz.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/copy_on_tap_label.h"
#include "ui/dialog_utils.h"
#include "ui/divider.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/text_field_ex.h"

namespace {

QLabel* valueLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The caption keeps at least 90 pixels and sits at the top, so a value that wraps over several
// lines starts level with it. The value has the stretch factor and takes the remaining width.
void addValueRow(QVBoxLayout* column, QLabel* label, QLabel* value)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    label->setMinimumWidth(90);
    row->addWidget(label, 0, Qt::AlignTop);
    row->addWidget(value, 1);
    column->addLayout(row);
}

}  // namespace

DiversionRuleDetectScreen::DiversionRuleDetectScreen()
{
    setObjectName(QStringLiteral("DiversionRuleDetectScreen"));
}

// Names come from the net check steps, so both places show an outbound the same way.
QString DiversionRuleDetectScreen::getTagName(const QString& tag)
{
    return NetCheckSteps::getTagName(tag);
}

QString DiversionRuleDetectScreen::getChain(const QStringList& tags)
{
    return NetCheckSteps::getChain(tags);
}

void DiversionRuleDetectScreen::setupUi()
{
    header_ = new PageHeader(this);
    QVBoxLayout* layout = PageBody::stack(this, header_);

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(10);
    field_ = new TextFieldEx(body);
    field_->setObjectName(QStringLiteral("domainField"));
    field_->setClearButtonEnabled(true);
    // Return just takes the focus from the field; the check itself starts from the button.
    connect(field_, &QLineEdit::returnPressed, field_, &QWidget::clearFocus);
    column->addWidget(field_);

    auto* actions = new QHBoxLayout;
    detect_ = new QPushButton(body);
    detect_->setObjectName(QStringLiteral("detectButton"));
    detect_->setMinimumHeight(36);
    connect(detect_, &QPushButton::clicked, this, [this] { onPressCheck(); });
    // The spinner shares the row with the button, and render() shows one or the other depending on
    // busy_.
    spinner_ = new CircularProgressIndicator(body);
    spinner_->setObjectName(QStringLiteral("detectSpinner"));
    spinner_->hide();
    actions->addWidget(detect_, 1);
    actions->addWidget(spinner_, 0, Qt::AlignCenter);
    column->addLayout(actions);

    // The text to copy is read when the label is tapped, so it is the host of the latest check and
    // not the one known when the label was built.
    domainLabel_ = new CopyOnTapLabel([this] { return queried_; }, body);
    domainLabel_->setObjectName(QStringLiteral("domainLabel"));
    domainValue_ = valueLabel(body, "domainValue");
    addValueRow(column, domainLabel_, domainValue_);
    ruleLabel_ = new QLabel(body);
    ruleValue_ = valueLabel(body, "ruleValue");
    addValueRow(column, ruleLabel_, ruleValue_);
    chainLabel_ = new QLabel(body);
    chainValue_ = valueLabel(body, "chainValue");
    addValueRow(column, chainLabel_, chainValue_);
    reportLabel_ = new QLabel(body);
    reportValue_ = valueLabel(body, "reportValue");
    addValueRow(column, reportLabel_, reportValue_);
    layout->addWidget(body);

    auto* scroll =
        new PageBody(this, QStringLiteral("ruleSetStates"), {.margins = {16, 0, 16, 16}, .spacing = 4});
    states_ = scroll->content();
    statesLayout_ = scroll->column();
    scroll->end();
    layout->addWidget(scroll, 1);
}

void DiversionRuleDetectScreen::initState()
{
    // domainText_ starts with the stored domain and is later replaced by a domain that passed the
    // check in onPressCheck(). Text that was typed but not checked stays in the field alone, so
    // dispose() does not store it.
    domainText_ = SettingManager::getConfig().ui.diversion_rule_detect_domain;
    field_->setText(domainText_);
    // The task is not awaited: a QCoro task starts at once and runs on by itself. Raising the
    // generation here makes this request the current owner of the list.
    loadStates(QPointer<DiversionRuleDetectScreen>(this), ++statesGeneration_);
}

void DiversionRuleDetectScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->DiversionRuleDetectScreen.title());
    field_->setPlaceholderText(texts->meta.domain());
    RenderUtils::setText(detect_, texts->meta.detect());
    detect_->setVisible(!busy_);
    spinner_->setVisible(busy_);
    RenderUtils::setText(domainLabel_, texts->meta.domain());
    RenderUtils::setText(ruleLabel_, texts->DiversionRuleDetectScreen.rule());
    RenderUtils::setText(chainLabel_, texts->DiversionRuleDetectScreen.outbound());
    RenderUtils::setText(reportLabel_, texts->DiversionRuleDetectScreen.ruleSet());
    RenderUtils::setText(domainValue_, queried_);
    // The host the core is not asked with stands out.
    RenderUtils::setColorRole(domainValue_, queriedDiffers_ ? ColorRole::warning : ColorRole::plain);
    RenderUtils::setText(ruleValue_, rule_);
    RenderUtils::setText(chainValue_, chain_);
    RenderUtils::setText(reportValue_, report_);
}

void DiversionRuleDetectScreen::dispose()
{
    // An empty domain is not written, so a visit without a check leaves the stored setting as it
    // was.
    if (!domainText_.isEmpty())
        SettingChange::set(SettingFields::ruleDetectDomain, domainText_);
}

QStringList DiversionRuleDetectScreen::ruleSetStateRows() const
{
    QStringList rows;
    // The object name separates state rows from other labels. showStates() deletes old labels at
    // once, not later, so none of them can turn up here after a refresh.
    for (QLabel* label : states_->findChildren<QLabel*>(QStringLiteral("ruleSetState")))
        rows.append(label->text());
    return rows;
}

void DiversionRuleDetectScreen::showStates(const QList<QPair<QString, QString>>& rows)
{
    // The last item of the layout stays where it is, and the new rows are inserted before it.
    // takeAt() hands over the layout item without its widget, so both have to be deleted. An empty
    // list of rows therefore just clears the area.
    while (statesLayout_->count() > 1) {
        QLayoutItem* item = statesLayout_->takeAt(0);
        delete item->widget();
        delete item;
    }
    int at = 0;
    for (const auto& [tag, state] : rows) {
        auto* label = new QLabel(tag + QStringLiteral("  ") + state, states_);
        label->setObjectName(QStringLiteral("ruleSetState"));
        label->setWordWrap(true);
        // Each row takes two places, label and divider: the first row uses positions 0 and 1, the
        // second 2 and 3.
        statesLayout_->insertWidget(at++, label);
        statesLayout_->insertWidget(at++, new Divider(states_));
    }
}

// Static, with a guarded pointer as its argument, because the screen may be destroyed during the
// wait; the pointer lives in the coroutine and turns null then.
QCoro::Task<> DiversionRuleDetectScreen::loadStates(QPointer<DiversionRuleDetectScreen> self, int generation)
{
    if (!self)
        co_return;
    // Cleared before asking, so old states do not stand while the answer is pending. If the
    // request fails, the area stays empty.
    self->showStates({});
    const int port = SettingManager::getConfig().proxy.control_port;
    auto asking = ClashApi::getRemoteRulesetsStates(port);
    const ReturnResult<RemoteRulesetsStates> states = co_await std::move(asking);
    // A newer request owns the area.
    if (!self || !self->mounted() || generation != self->statesGeneration_ || !states.data)
        co_return;
    const QLocale locale(SettingManager::getConfig().language_tag);
    QList<QPair<QString, QString>> rows;
    // Cached sets come first with the time of their copy, then the failed ones with their error
    // text.
    for (const auto& [tag, when] : states.data->cached)
        rows.append({tag, locale.toString(when, QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    for (const auto& [tag, error] : states.data->failed)
        rows.append({tag, error});
    self->showStates(rows);
}

// Runs one check from start to end. The old results are cleared before the domain is validated, so
// a refused domain does not leave the previous answer on the screen.
QCoro::Task<> DiversionRuleDetectScreen::onPressCheck()
{
    if (!mounted() || busy_)
        co_return;
    QPointer<DiversionRuleDetectScreen> self(this);
    const auto texts = context().texts();
    queried_.clear();
    rule_.clear();
    chain_.clear();
    report_.clear();
    const QString text = field_->text().trimmed();
    if (!NetworkUtils::isDomain(text)) {
        setState();
        auto alert = DialogUtils::showAlertDialog(context(), texts->NetCheckScreen.invalidDomain());
        co_await std::move(alert);
        co_return;
    }
    domainText_ = text;
    // Without a real domain to be had from the text, the text itself is shown. The queries below
    // still send domainText_; queried_ is for display and copying, and render() marks it when the
    // two differ.
    queried_ = NetworkUtils::getRealDomain(text).value_or(text);
    queriedDiffers_ = queried_ != domainText_;
    setState();

    auto starting = Biz::startOrRestartIfDirtyVPN(context(), QStringLiteral("DiversionRuleDetectScreen"));
    const bool started = co_await std::move(starting);
    if (!self || !self->mounted() || !started)
        co_return;
    // Busy begins after the core has started, so the early return above leaves the button visible.
    setState([this] { busy_ = true; });

    const SettingConfig& settings = SettingManager::getConfig();
    // Copied out, since the port is needed again after later waits.
    const int port = settings.proxy.control_port;
    QString ip;
    // With inbound resolving on, the rule query also carries an address, obtained through the
    // core's own DNS. Any failure on the way leaves ip empty and the check goes on with the domain
    // alone.
    if (!settings.novice && settings.dns.enable_inbound_domain_resolve) {
        auto resolving = ClashApi::dnsQueryWithDefaultRouter(port, domainText_, toText(settings.ip_strategy));
        const ReturnResult<QString> reply = co_await std::move(resolving);
        if (!self || !self->mounted())
            co_return;
        if (reply.data) {
            const std::optional<Json> json = JsonUtils::parse(*reply.data);
            if (json && json->is_object() && json->contains("addr") && (*json)["addr"].is_array() &&
                !(*json)["addr"].empty() && (*json)["addr"][0].is_string())
                ip = JsonUtils::fromStd((*json)["addr"][0].get<std::string>());
        }
    }

    auto asking = ClashApi::outboundQuery(port, domainText_, ip);
    const ReturnResult<QString> reply = co_await std::move(asking);
    if (!self || !self->mounted())
        co_return;
    // The rule line doubles as the error line. A failed request comes first, then an unreadable
    // reply, then the core's own "err" text; the chain is filled when none of these applies.
    if (reply.error) {
        rule_ = reply.error->message;
    } else {
        QString parseError;
        const std::optional<Json> json = JsonUtils::parse(reply.data.value_or(QString()), &parseError);
        if (!json || !json->is_object()) {
            rule_ = json ? QStringLiteral("not a JSON object") : parseError;
        } else if (const QString err = JsonUtils::str(*json, "err"); !err.isEmpty()) {
            rule_ = err;
        } else {
            rule_ = JsonUtils::str(*json, "rule");
            chain_ = getChain(JsonUtils::strList(*json, "chain"));
        }
    }

    auto counting = ClashApi::getRemoteRulesetsCount(port);
    const ReturnResult<QList<QPair<QString, qint64>>> counts = co_await std::move(counting);
    if (!self || !self->mounted())
        co_return;
    // A count of 0 is reported as not downloaded. With counts a = 120 and b = 0 the report has one
    // line, for b; with no zero among them it is the single success text.
    if (counts.data) {
        for (const auto& [tag, count] : *counts.data)
            if (count == 0)
                report_ += tag + QStringLiteral(": ") + texts->NetCheckScreen.remoteRulesetsDownloadNotOk() +
                           QLatin1Char('\n');
        if (report_.isEmpty())
            report_ = texts->NetCheckScreen.remoteRulesetsDownloadOk();
    } else {
        report_ = counts.error ? counts.error->message : QString();
    }
    setState([this] { busy_ = false; });
    // A new generation, so that a load still waiting from before drops its answer instead of
    // overwriting this one.
    loadStates(self, ++statesGeneration_);
}
