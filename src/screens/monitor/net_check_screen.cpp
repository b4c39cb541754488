/*
 * Runs a fixed sequence of network checks for a typed domain and shows each one's outcome as a
 * group of rows. A press on the check button stores the parsed input in target_, makes a new run,
 * resolves the domain to test, starts the VPN and then awaits the steps one after another. The run
 * collects the results, and _buildData turns them into widgets after each step, comparing a text
 * key per step so that unchanged groups stay. render fills in the translated texts and visibility
 * from running_, testedDomain_ and target_. The coroutines can outlast the page, so they look at a
 * QPointer and mounted() before touching it again.
 */
#include "screens/monitor/net_check_screen.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/network_utils.h"
#include "i18n/app_locale.h"
#include "i18n/translations.h"
#include "platform/country_data.h"
#include "screens/frame/biz.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/copy_on_tap_label.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/glyph_icon.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/text_field_ex.h"
#include "ui/themes.h"

namespace {

// An error takes precedence over data, and a row with neither gives an empty string.
QString rowText(const ReturnResult<QString>& row)
{
    return row.error ? row.error->message : row.data.value_or(QString());
}

// Everything a group widget shows, compared to decide whether it must be built again.
QString groupKey(const std::optional<NetCheckItem>& item)
{
    // The empty key is kept for a step without a group; _buildData reads it as nothing to show.
    if (!item)
        return {};
    QString key = item->title;
    // The mark separates a failed row from a passed one with the same text: title "DNS" with a
    // passed "ok" and a failed "timeout" gives DNS, \x1f, +ok, \x1f, !timeout.
    for (const ReturnResult<QString>& row : item->results)
        key += QString(QLatin1Char('\x1f')) + QLatin1Char(row.error ? '!' : '+') + rowText(row);
    // The closing mark keeps the key of an existing group from being empty, even when its title is
    // empty and it has no rows.
    return key + QLatin1Char('\x1e');
}

}  // namespace

NetCheckScreen::NetCheckScreen()
{
    setObjectName(QStringLiteral("NetCheckScreen"));
}

// Copies target_ into the run, so target_ must be set before this is called.
NetCheckRunPtr NetCheckScreen::freshRun()
{
    auto run = std::make_shared<NetCheckRun>();
    run->target = target_;
    // The run may be held by others after the page is gone, so it asks through a QPointer and gets
    // false instead of reaching a destroyed screen.
    run->shown = [self = QPointer<NetCheckScreen>(this)] { return self && self->mounted(); };
    return run;
}

void NetCheckScreen::setupUi()
{
    header_ = new PageHeader(this);
    copy_ = new GlyphButton(Icon::copy, 22);
    copy_->setObjectName(QStringLiteral("copyButton"));
    // Hidden while a check runs, its box stays so the title does not move.
    QSizePolicy keep = copy_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    copy_->setSizePolicy(keep);
    // The text is put together at the moment of the click, so it holds whatever the run has
    // gathered by then.
    connect(copy_, &QToolButton::clicked, this, [this] { CopyOnTapLabel::copy(copyText()); });
    header_->setAction(copy_);
    QVBoxLayout* layout = PageBody::stack(this, header_);

    scroll_ = new PageBody(this, QStringLiteral("netCheckList"), {.margins = {16, 8, 16, 16}, .spacing = 10});
    QWidget* body = scroll_->content();
    QVBoxLayout* column = scroll_->column();

    field_ = new TextFieldEx(body);
    field_->setObjectName(QStringLiteral("domainField"));
    field_->setClearButtonEnabled(true);
    editIcon_ = field_->addAction(QIcon(), QLineEdit::LeadingPosition);
    // Enter only takes the focus away from the field; the check itself starts from the button.
    connect(field_, &QLineEdit::returnPressed, field_, &QWidget::clearFocus);
    column->addWidget(field_);

    auto* actions = new QHBoxLayout;
    check_ = new QPushButton(body);
    check_->setObjectName(QStringLiteral("checkButton"));
    RenderUtils::setLook(check_, QStringLiteral("tall"));
    connect(check_, &QPushButton::clicked, this, [this] { onPressCheck(); });
    spinner_ = new CircularProgressIndicator(body);
    spinner_->setObjectName(QStringLiteral("checkSpinner"));
    spinner_->hide();
    actions->addWidget(check_, 1);
    actions->addWidget(spinner_, 0, Qt::AlignCenter);
    column->addLayout(actions);

    warn_ = new QLabel(body);
    warn_->setObjectName(QStringLiteral("warnLabel"));
    warn_->setWordWrap(true);
    RenderUtils::alignToLayout(warn_, Qt::AlignLeft | Qt::AlignVCenter);
    RenderUtils::setColorRole(warn_, ColorRole::muted);
    column->addWidget(warn_);
    region_ = new QLabel(body);
    region_->setObjectName(QStringLiteral("regionLabel"));
    region_->setWordWrap(true);
    RenderUtils::alignToLayout(region_, Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(region_);
    // The label asks for the domain through this callback, so a copy gives the bare domain and not
    // the "domain: " prefix that render puts in front of it.
    domain_ = new CopyOnTapLabel([this] { return testedDomain_; }, body);
    domain_->setObjectName(QStringLiteral("testedDomainLabel"));
    domain_->setWordWrap(true);
    RenderUtils::alignToLayout(domain_, Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(domain_);

    // Starts out empty; _buildData inserts and removes the step groups here, between the domain
    // line and the tail.
    groupsLayout_ = new QVBoxLayout;
    groupsLayout_->setContentsMargins(0, 8, 0, 0);
    groupsLayout_->setSpacing(16);
    column->addLayout(groupsLayout_);
    tail_ = new QWidget(body);
    tail_->setObjectName(QStringLiteral("netCheckTail"));
    tail_->setFixedHeight(200);
    tail_->hide();
    column->addWidget(tail_);
    scroll_->end();
    layout->addWidget(scroll_, 1);
}

// Offers the saved domain without checking it. target_ and testedDomain_ get the same value, so
// render does not show the domain in the warning colour, and run_ has to exist before _buildData
// dereferences it.
void NetCheckScreen::initState()
{
    const QString saved = SettingManager::getConfig().ui.net_check_domain;
    field_->setText(saved);
    target_ = {saved, std::nullopt};
    testedDomain_ = saved;
    run_ = freshRun();
    _buildData();
}

NetCheckTarget NetCheckScreen::getDomainAndPort() const
{
    return NetCheckSteps::getDomainAndPort(field_->text());
}

// Returns a widget without a parent; the caller takes it over by inserting it into groupsLayout_.
// Everything made here is a child of the group, so deleting the group removes it all.
QWidget* NetCheckScreen::buildGroup(const NetCheckItem& item, int step)
{
    const auto texts = context().texts();
    auto* group = new QWidget;
    group->setObjectName(QStringLiteral("netCheckGroup"));
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The heading comes from the current translations, not from item.title, which is why render
    // has to force a rebuild after a language switch.
    auto* title = new QLabel(NetCheckSteps::titleOf(NetCheckStep(step), *texts), group);
    title->setObjectName(QStringLiteral("groupTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    title->setFont(font);
    title->setWordWrap(true);
    RenderUtils::alignToLayout(title, Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(title);

    const auto failed = std::count_if(item.results.begin(), item.results.end(),
                                      [](const ReturnResult<QString>& row) { return row.error.has_value(); });
    const qsizetype total = item.results.size();
    auto* details = new QWidget(group);
    details->setObjectName(QStringLiteral("stepDetails"));
    // A group without rows gets neither verdict nor toggle; otherwise failed == 0 would report a
    // pass for nothing checked.
    if (total > 0) {
        const QLocale locale = AppLocaleUtils::toQLocale(texts->locale());
        // With three rows, no failure reads as passed, three as failed, and one as partly failed
        // with the numbers 1 and 3 written in the user's locale.
        const QString verdictText = failed == 0 ? texts->NetCheckScreen.stepPassed()
                                    : failed == total
                                        ? texts->NetCheckScreen.stepFailed()
                                        : texts->NetCheckScreen.stepPartlyFailed(
                                              {.p = locale.toString(failed), .p1 = locale.toString(total)});
        // A partly failed step is coloured like a failed one; only a step without failures is
        // shown as good.
        const ColorRole role = failed == 0 ? ColorRole::good : ColorRole::danger;
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* icon = new GlyphIcon(failed == 0 ? Icon::checkCircle : Icon::warning, 18, group);
        RenderUtils::setColorRole(icon, role);
        auto* verdict = new QLabel(verdictText, group);
        verdict->setObjectName(QStringLiteral("stepVerdict"));
        verdict->setProperty("ok", failed == 0);
        RenderUtils::alignToLayout(verdict, Qt::AlignLeft | Qt::AlignVCenter);
        RenderUtils::setColorRole(verdict, role);
        auto* toggle = new QPushButton(group);
        toggle->setObjectName(QStringLiteral("detailsButton"));
        toggle->setFlat(true);
        toggle->setCursor(Qt::PointingHandCursor);
        // The choice is kept per step outside the widget, because the group is deleted and made
        // again when its rows change.
        const bool open = detailsOpen_[size_t(step)];
        toggle->setText(open ? texts->NetCheckScreen.hideDetails() : texts->NetCheckScreen.details());
        details->setVisible(open);
        // The captured pointers are children of the same group as the sending button, so they are
        // deleted together with it.
        connect(toggle, &QPushButton::clicked, this, [this, step, details, toggle] {
            const bool now = !details->isVisible();
            detailsOpen_[size_t(step)] = now;
            details->setVisible(now);
            // The texts are fetched again at the click and not captured from the time of building.
            const auto shownTexts = context().texts();
            toggle->setText(now ? shownTexts->NetCheckScreen.hideDetails()
                                : shownTexts->NetCheckScreen.details());
        });
        line->addWidget(icon, 0, Qt::AlignVCenter);
        line->addWidget(verdict, 1);
        line->addWidget(toggle, 0, Qt::AlignVCenter);
        column->addLayout(line);
    }

    auto* rows = new QVBoxLayout(details);
    // The rows stand in under the verdict from the page's start; a margin is not mirrored with the row,
    // and a change of language builds the groups anew.
    const bool rightToLeft = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    // 26 is the verdict icon's 18 plus the spacing of 8, which lines the rows up with the verdict
    // text.
    rows->setContentsMargins(rightToLeft ? 0 : 26, 0, rightToLeft ? 26 : 0, 0);
    rows->setSpacing(6);
    for (const ReturnResult<QString>& result : item.results) {
        const bool ok = !result.error;
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* icon = new GlyphIcon(ok ? Icon::checkCircle : Icon::warning, 18, details);
        RenderUtils::setColorRole(icon, ok ? ColorRole::good : ColorRole::danger);
        auto* text = new QLabel(rowText(result), details);
        text->setObjectName(QStringLiteral("resultRow"));
        text->setProperty("ok", ok);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        RenderUtils::alignToLayout(text, Qt::AlignLeft | Qt::AlignVCenter);
        RenderUtils::setColorRole(text, ok ? ColorRole::good : ColorRole::danger);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        rows->addLayout(row);
    }
    column->addWidget(details);
    return group;
}

// Brings the group widgets in line with run_. For each step, shownKeys_ holds the key of what its
// widget shows and groupWidgets_ the widget itself, or null when the step shows none.
void NetCheckScreen::_buildData()
{
    // The groups show in step order and stop before the first step that has not made its group yet.
    bool ended = false;
    for (int i = 0; i < kNetCheckStepCount; ++i) {
        const std::optional<NetCheckItem>& item = run_->groups[size_t(i)];
        // Once one group is missing, the later ones count as missing too: with steps 0, 1 and 3
        // done, only 0 and 1 are shown until step 2 arrives.
        ended = ended || !item;
        const QString key = ended ? QString() : groupKey(item);
        if (key == shownKeys_[size_t(i)])
            continue;
        shownKeys_[size_t(i)] = key;
        // The old widget goes before a new one is built, and the pointer is cleared because the
        // position count below and shownGroups both read this array.
        if (QWidget* old = groupWidgets_[size_t(i)]) {
            groupsLayout_->removeWidget(old);
            delete old;
            groupWidgets_[size_t(i)] = nullptr;
        }
        if (key.isEmpty())
            continue;
        QWidget* group = buildGroup(*item, i);
        int at = 0;
        // The place in the layout is the number of earlier steps that have a widget, so a rebuilt
        // group returns to where it stood: step 2 after steps 0 and 1 goes in at index 2.
        for (int j = 0; j < i; ++j)
            at += groupWidgets_[size_t(j)] ? 1 : 0;
        groupsLayout_->insertWidget(at, group);
        groupWidgets_[size_t(i)] = group;
    }
    // The space at the end appears only when every step has its group.
    tail_->setVisible(!ended);
}

void NetCheckScreen::render()
{
    const auto texts = context().texts();
    // The keys hold no translated heading or verdict, so a switch of language would leave them
    // equal. Emptying them makes each group with a result differ and be built again.
    if (const int locale = int(texts->locale()); locale != builtLocale_) {
        builtLocale_ = locale;
        shownKeys_.fill(QString());
        _buildData();
    }
    header_->setTitle(texts->NetCheckScreen.title());
    RenderUtils::setVisible(copy_, !running_);
    RenderUtils::setToolTip(copy_, texts->meta.copy());
    // An action's icon is a picture, not text: it is drawn again in the new colour when the theme turns.
    if (const bool dark = context().theme().dark; !editIconDark_ || *editIconDark_ != dark) {
        editIconDark_ = dark;
        editIcon_->setIcon(
            IconSet::pixmap(Icon::edit, 18, field_->palette().color(QPalette::Text), devicePixelRatioF()));
    }
    RenderUtils::setPlaceholderText(field_, texts->meta.domain());
    RenderUtils::setToolTip(field_, texts->meta.domain());
    RenderUtils::setText(check_, texts->meta.check());
    RenderUtils::setVisible(check_, !running_);
    RenderUtils::setVisible(spinner_, running_);
    RenderUtils::setText(warn_, texts->NetCheckScreen.warn());
    const SettingConfig& settings = SettingManager::getConfig();
    QString languageKey = settings.language_tag;
    // The language tag is turned into the form with underscores for the name lookup, so "zh-CN"
    // becomes "zh_CN".
    languageKey.replace(QLatin1Char('-'), QLatin1Char('_'));
    RenderUtils::setText(region_, texts->RegionSettingsScreen.title() + QStringLiteral(":") +
                                      settings.currentCountry().nameFor(languageKey));
    RenderUtils::setText(domain_, texts->meta.domain() + QStringLiteral(": ") + testedDomain_);
    // The warning colour tells the user that the domain under test is not the one typed, as when
    // getRealDomain gave back another one.
    RenderUtils::setColorRole(domain_,
                              testedDomain_ != target_.domain ? ColorRole::warning : ColorRole::plain);
}

// An invalid input leaves testedDomain_ empty, and then the domain saved earlier stays as it is.
void NetCheckScreen::dispose()
{
    if (!testedDomain_.isEmpty())
        SettingChange::set(SettingFields::netCheckDomain, testedDomain_);
}

// Reads the texts back from the widgets, so it reports what is really built; rows folded away
// behind the toggle are included.
QStringList NetCheckScreen::shownGroups() const
{
    QStringList groups;
    for (QWidget* group : groupWidgets_) {
        if (!group)
            continue;
        QStringList lines{group->findChild<QLabel*>(QStringLiteral("groupTitle"))->text()};
        for (QLabel* row : group->findChildren<QLabel*>(QStringLiteral("resultRow")))
            lines.append((row->property("ok").toBool() ? QString() : QStringLiteral("!")) + row->text());
        groups.append(lines.join(QLatin1Char('\n')));
    }
    return groups;
}

QString NetCheckScreen::copyText() const
{
    return NetCheckSteps::copyText(testedDomain_, *run_);
}

QCoro::Task<bool> NetCheckScreen::startVPN()
{
    return Biz::startOrRestartIfDirtyVPN(context(), QStringLiteral("NetCheckScreen"));
}

// Order matters here: target_ is read before freshRun copies it, and the new run is in place
// before _buildData, which then drops the groups of the previous run.
QCoro::Task<> NetCheckScreen::onPressCheck()
{
    if (!mounted() || running_)
        co_return;
    // The page may be destroyed while the coroutine waits, so after the VPN start it is reached
    // through this pointer first.
    QPointer<NetCheckScreen> self(this);
    target_ = getDomainAndPort();
    testedDomain_.clear();
    run_ = freshRun();
    setState([this] { _buildData(); });

    // An invalid domain ends here with testedDomain_ empty and running_ still false, so the button
    // stays available.
    if (!NetworkUtils::isDomain(target_.domain)) {
        auto alert =
            DialogUtils::showAlertDialog(context(), context().texts()->NetCheckScreen.invalidDomain());
        co_await std::move(alert);
        co_return;
    }
    // If no real domain can be derived, the typed one is tested as it stands.
    testedDomain_ = NetworkUtils::getRealDomain(target_.domain).value_or(target_.domain);
    setState();

    auto starting = startVPN();
    const bool started = co_await std::move(starting);
    if (!self || !self->mounted() || !started)
        co_return;
    // Set only after the VPN has started, so a failed start leaves the check button in view
    // instead of the spinner.
    setState([this] { running_ = true; });
    auto stepping = runSteps(self, run_);
    co_await std::move(stepping);
}

// Static, with the pointer and the run passed by value, so the coroutine's own frame keeps the run
// alive and nothing depends on this.
QCoro::Task<> NetCheckScreen::runSteps(QPointer<NetCheckScreen> self, NetCheckRunPtr run)
{
    for (int i = 0; i < kNetCheckStepCount; ++i) {
        // A failed check is rows of its group; the run goes on with the next one whatever it answered.
        auto checking = NetCheckSteps::check(run, NetCheckStep(i));
        co_await std::move(checking);
        // Every wait may end after the page has closed; the remaining steps are then skipped.
        if (!self || !self->mounted())
            co_return;
        self->setState([s = self.data()] { s->_buildData(); });
    }
    // running_ is cleared after the last step only, which brings back the check and copy buttons
    // together.
    self->setState([s = self.data()] {
        s->running_ = false;
        s->_buildData();
    });
}
