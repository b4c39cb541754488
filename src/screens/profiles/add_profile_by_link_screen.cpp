/*
 * Builds the form for adding a remote profile and runs the add from typed link to stored profile.
 * A change of the link restarts a quiet-time timer, which derives a remark from the link's own
 * text or, for a web link without one, from its page title or host. Pressing the check mark waits
 * for a pending derivation, validates both texts, copies the form into an options record and
 * awaits the store. The remark generation counter drops answers for older link text, and the busy
 * flag blocks a second add and some option rows. The widgets must be built before the state is
 * initialised, and code that resumes after an await checks that the screen still exists before
 * touching it.
 */
#include "screens/profiles/add_profile_by_link_screen.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/app_flags.h"
#include "foundation/http_utils.h"
#include "foundation/uri.h"
#include "i18n/translations.h"
#include "import/profile_download.h"
#include "screens/options/profile_option_pages.h"
#include "screens/profiles/profile_form_parts.h"
#include "screens/profiles/scheme_handler.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/setting_rows.h"
#include "stores/server_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/text_field_ex.h"

namespace {

// Counted in UTF-16 units, as QString::size() does, so a character outside the basic plane uses
// two of the 32.
constexpr int kRemarkMaxLength = 32;
// Lower bound for automatic updates; clampUpdateInterval raises shorter picks to it.
constexpr auto kMinUpdateInterval = std::chrono::minutes(5);

// Milliseconds of quiet typing before the remark is derived.
int& addLinkTitleDelay()
{
    // One value shared by all instances of the screen. It is returned by reference so that the
    // test setters can assign through the call.
    static int ms = 500;
    return ms;
}

}  // namespace

// Only keeps the arguments; they are applied in initState, once setupUi has made the fields they
// fill.
AddProfileByLinkOrContentScreen::AddProfileByLinkOrContentScreen(AddProfileByLinkArgs args)
    : args_(std::move(args))
{
    setObjectName(QStringLiteral("AddProfileByLinkOrContentScreen"));
}

AddProfileByLinkOrContentScreen::~AddProfileByLinkOrContentScreen() = default;

// Runs the checks in a fixed order and stops at the first failure, so an empty link is reported
// before an empty remark. It reads the store but changes nothing, and onAdd calls it just before
// the add begins.
std::optional<ReturnResultError> AddProfileByLinkOrContentScreen::validAddSubscription(PageContext context,
                                                                                       const QString& remark,
                                                                                       const QString& link)
{
    const auto texts = context.texts();
    if (link.isEmpty())
        return makeError(texts->meta.profileUrlOrContentCannotEmpty());
    if (ServerManager::hasGroupByUrlOrPath(link))
        return makeError(texts->meta.profileExists());
    if (remark.isEmpty())
        return makeError(texts->meta.remarkCannotEmpty());
    // Exactly 32 units pass and 33 are refused.
    if (remark.size() > kRemarkMaxLength)
        return makeError(texts->meta.remarkTooLong());
    if (ServerManager::hasGroupByRemark(remark))
        return makeError(texts->meta.remarkExist());
    return std::nullopt;
}

// Tries the remark itself, then numbered variants until the store knows none by that name. A free
// remark comes back unchanged; shortening happens only when a number has to be added.
QString AddProfileByLinkOrContentScreen::uniqueRemark(const QString& remark)
{
    if (!ServerManager::hasGroupByRemark(remark))
        return remark;
    // Numbering starts at 2 because the stored profile without a number counts as the first. If
    // "Home" and "Home 2" are stored, the result is "Home 3".
    for (qsizetype n = 2;; ++n) {
        const QString suffix = QLatin1Char(' ') + QString::number(n);
        // Room is made for the suffix before it is added: with a 32-unit remark, " 2" leaves 30
        // units of the base and " 10" leaves 29, so both results stay at 32.
        QString base = remark.left(kRemarkMaxLength - suffix.size());
        // A pair cut in half would leave a lone surrogate in the remark.
        if (base.size() < remark.size() && !base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
        // Trimming avoids a double space when the cut falls just after a space in the base.
        const QString candidate = base.trimmed() + suffix;
        if (!ServerManager::hasGroupByRemark(candidate))
            return candidate;
    }
}

// Sorts errors by substrings of their text, so the markers here must match the wording used where
// the errors are made. Text that matches nothing is shown as it came.
QString AddProfileByLinkOrContentScreen::errorTextFor(PageContext context, const QString& error)
{
    const auto texts = context.texts();
    // Download failures are tested first and leave this block with their own text. A download
    // error that also mentions "FormatException:" therefore does not get the format message below.
    if (error.contains(QLatin1String("download profile failed:"))) {
        if (error.contains(QLatin1String("401")) || error.contains(QLatin1String("403")))
            return texts->meta.profileAddFailedThenDownloadAndImport({.p = error});
        if (error.contains(QLatin1String("HandshakeException:")))
            return texts->meta.profileAddFailedHandshakeException({.p = error});
        return error;
    }
    if (error.contains(QLatin1String("FormatException:")))
        return texts->meta.profileAddFailedFormatException({.p = error});
    return error;
}

// Works on the text alone, with no network access. The webLink flag tells deriveRemark whether
// fetching a page title makes sense when no candidate was found.
AddProfileByLinkOrContentScreen::LinkRemark AddProfileByLinkOrContentScreen::remarkFromLink(
    const QString& text)
{
    LinkRemark out;
    const ReturnResult<QString> url = ProxyConfUtils::getUrlFromQRContent(text);
    if (url.error || !url.data) {
        // One pasted server link ("vless://...#Name") names itself; a batch of them names no one.
        const std::optional<Uri> server = text.contains(QLatin1Char('\n')) ? std::nullopt : Uri::parse(text);
        if (server && server->hasScheme() && !server->fragment().isEmpty())
            out.candidate = Uri::decode(server->fragment()).value_or(server->fragment()).trimmed();
        // webLink stays false here, so no title is fetched for pasted content or a server link.
        return out;
    }
    const std::optional<Uri> parsed = Uri::parse(*url.data);
    // A URL with another scheme yields an empty result: neither a candidate nor a title lookup.
    if (!parsed || (parsed->scheme() != QLatin1String("http") && parsed->scheme() != QLatin1String("https")))
        return out;
    out.webLink = true;
    out.url = *url.data;
    out.host = parsed->host();
    // The fragment outranks the query, so "?name=B#A" gives "A" and the query is not looked at.
    if (!parsed->fragment().isEmpty()) {
        // The fragment stays as written in the link; query values come decoded.
        out.candidate = Uri::decode(parsed->fragment()).value_or(parsed->fragment());
        return out;
    }
    // An empty "remarks" counts as absent: "?remarks=&name=B" gives "B", and "?remarks=A&name=B"
    // gives "A".
    const QString remarks = parsed->queryValue(QStringLiteral("remarks")).value_or(QString());
    out.candidate =
        !remarks.isEmpty() ? remarks : parsed->queryValue(QStringLiteral("name")).value_or(QString());
    return out;
}

// Compares only the start of the title and ignores case: "INDEX OF /pub" matches, "My Index of
// links" does not. The space that ends "Index of " keeps a title such as "Index offers" from
// matching.
bool AddProfileByLinkOrContentScreen::isServerPageTitle(const QString& title)
{
    // A web server's own listing of its files names the server program, not the provider.
    for (const char* generic : {"Directory listing for", "Index of "})
        if (title.startsWith(QLatin1String(generic), Qt::CaseInsensitive))
            return true;
    return false;
}

std::optional<AddProfileByLinkOrContentScreen::Duration> AddProfileByLinkOrContentScreen::clampUpdateInterval(
    std::optional<Duration> picked)
{
    if (!picked)
        return std::nullopt;
    // The cast drops part minutes before comparing: 4 min 59 s counts as 4 and becomes 5 minutes,
    // while 5 min 30 s counts as 5 and is kept in full. Zero also becomes 5 minutes.
    if (std::chrono::duration_cast<std::chrono::minutes>(*picked) < kMinUpdateInterval)
        return std::chrono::duration_cast<Duration>(kMinUpdateInterval);
    return picked;
}

// Maps the picker's keys to the enum; a key not listed here ends up as preferProxy.
ProxyStrategy AddProfileByLinkOrContentScreen::strategyFromPick(const QString& value)
{
    if (value == QLatin1String("preferDirect"))
        return ProxyStrategy::preferDirect;
    if (value == QLatin1String("onlyProxy"))
        return ProxyStrategy::onlyProxy;
    // The spelling is the key that groupOptions puts into the picker's tuples. The two must stay
    // identical, or this pick would fall through to preferProxy.
    if (value == QLatin1String("onleyDirect"))
        return ProxyStrategy::onlyDirect;
    return ProxyStrategy::preferProxy;
}

// Gives an empty string until setupUi has created the field, so it can be called on a screen that
// is not built yet.
QString AddProfileByLinkOrContentScreen::linkText() const
{
    return link_ ? link_->toPlainText() : QString();
}

QString AddProfileByLinkOrContentScreen::remarkText() const
{
    return remark_ ? remark_->text() : QString();
}

// Creates the widgets and wires their signals once. Texts, visibility and option rows are left to
// render, which runs again as state changes.
void AddProfileByLinkOrContentScreen::setupUi()
{
    header_ = new PageHeader(this);
    // The check mark keeps its place whatever shows beside it: the view control keeps its room while
    // hidden, and the progress indicator takes the check mark's own cell while an add runs, so a
    // second click lands where the first one did.
    auto* actions = new QWidget;
    auto* actionRow = new QHBoxLayout(actions);
    // The check mark stands as far from the window's edge as a single header action's glyph does: a
    // space after it, which a right-to-left page mirrors as it does the row (a margin stays put).
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(0);
    view_ = new GlyphButton(Icon::listAlt, 22, actions);
    view_->setObjectName(QStringLiteral("viewContentButton"));
    view_->setFixedSize(25, 30);
    QSizePolicy keepRoom = view_->sizePolicy();
    // Without this the layout would close the gap when render hides the button, and its neighbours
    // would shift.
    keepRoom.setRetainSizeWhenHidden(true);
    view_->setSizePolicy(keepRoom);
    connect(view_, &QToolButton::clicked, this, [this] { showContent(); });
    auto* saveCell = new QWidget(actions);
    saveCell->setFixedSize(25, 30);
    auto* cellLayout = new QGridLayout(saveCell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    save_ = new GlyphButton(Icon::done, 24, saveCell);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setFixedSize(25, 30);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle, so onAdd guards its own lifetime.
    connect(save_, &QToolButton::clicked, this, [this] { onAdd(); });
    progress_ = new CircularProgressIndicator(saveCell);
    progress_->setObjectName(QStringLiteral("addProgress"));
    progress_->setFixedSize(24, 24);
    cellLayout->addWidget(save_, 0, 0, Qt::AlignCenter);
    // Shares cell 0,0 with the check mark; render shows one of the two depending on busy_.
    cellLayout->addWidget(progress_, 0, 0, Qt::AlignCenter);
    actionRow->addStretch(1);
    actionRow->addWidget(view_);
    actionRow->addWidget(saveCell);
    actionRow->addSpacing(12);
    header_->setAction(actions);
    QVBoxLayout* outer = PageBody::stack(this, header_);

    auto* scroll = new PageBody(this, QStringLiteral("addProfileScroll"), {.spacing = 6});
    QWidget* content = scroll->content();
    QVBoxLayout* column = scroll->column();

    linkLabel_ = new QLabel(content);
    column->addWidget(linkLabel_);
    link_ = new QPlainTextEdit(content);
    link_->setObjectName(QStringLiteral("linkField"));
    // Tab moves on to the remark field instead of inserting a tab character into the link.
    link_->setTabChangesFocus(true);
    const int lineHeight = link_->fontMetrics().lineSpacing();
    // Five text lines plus 16 pixels; a line spacing of 18 gives 106 pixels. Longer content
    // scrolls inside the field.
    link_->setFixedHeight(lineHeight * 5 + 16);
    column->addWidget(link_);
    column->addSpacing(6);

    remarkLabel_ = new QLabel(content);
    column->addWidget(remarkLabel_);
    remark_ = new TextFieldEx(content);
    remark_->setObjectName(QStringLiteral("remarkField"));
    column->addWidget(remark_);
    column->addSpacing(12);

    options_ = new GroupPageView(content);
    options_->setObjectName(QStringLiteral("addProfileOptions"));
    column->addWidget(options_);
    scroll->end();
    outer->addWidget(scroll, 1);

    titleTimer_ = new QTimer(this);
    // Single shot, so one pause in typing leads to one derivation; updateRemarkByText starts it
    // again for the next change.
    titleTimer_->setSingleShot(true);
    connect(titleTimer_, &QTimer::timeout, this, [this] { deriveRemark(); });
}

// Applies the arguments to the fields made by setupUi, which has to have run first.
void AddProfileByLinkOrContentScreen::initState()
{
    // Balanced by the decrement in dispose; the two must stay paired for the count to match the
    // open screens.
    ProfilesRoutes::openAddProfileScreenCount += 1;
    userAgentCompatibles_ = HttpUtils::getUserAgents();
    xhwid_ = args_.xhwid.value_or(false);
    const QString name = args_.name.value_or(QString()).trimmed();
    link_->setPlainText(args_.url.trimmed());
    // A name passed in takes precedence over anything the link says, and no derivation is started
    // for it.
    if (!name.isEmpty())
        remark_->setText(name);
    else if (!linkText().isEmpty())
        updateRemarkByText();
    // Connected after the pre-fill, which derived the remark once already.
    connect(link_, &QPlainTextEdit::textChanged, this, [this] { updateRemarkByText(); });
    // Queued so that the add starts from the event loop, after this method has returned. If no
    // name was given, the derivation started above is still pending and onAdd waits for it.
    if (args_.autoAdd)
        QMetaObject::invokeMethod(
            this, [this] { onAdd(); }, Qt::QueuedConnection);
}

void AddProfileByLinkOrContentScreen::dispose()
{
    ProfilesRoutes::openAddProfileScreenCount -= 1;
    // Keeps a derivation that is still due from starting on a disposed screen. One already running
    // ends at its own mounted check.
    titleTimer_->stop();
}

// Only schedules the work. A remark already in the field, typed or derived earlier, stops it here,
// so editing the link later doesn't rename the profile unless the remark is cleared first.
void AddProfileByLinkOrContentScreen::updateRemarkByText()
{
    if (!mounted() || !remarkText().trimmed().isEmpty())
        return;
    // Every change starts over once the typing has settled, so a link typed key by key is not named
    // after one of its first letters, and an answer for an older text is dropped.
    ++remarkGeneration_;
    remarkPending_ = true;
    // Starting a running timer resets it: with a 500 ms delay and changes at 0, 200 and 400 ms, it
    // fires once at about 900 ms.
    titleTimer_->start(titleDelayMs());
}

// Called by the timer and directly by onAdd. A name found in the link is set without suspending;
// only a web link without a name waits for the network.
QCoro::Task<> AddProfileByLinkOrContentScreen::deriveRemark()
{
    QPointer<AddProfileByLinkOrContentScreen> self(this);
    // Taken before the await, so that afterwards it can be compared with the counter, which moves
    // on when the link changes.
    const quint64 generation = remarkGeneration_;
    if (mounted() && remarkText().trimmed().isEmpty()) {
        const LinkRemark found = remarkFromLink(linkText().trimmed());
        if (!found.candidate.isEmpty()) {
            setDerivedRemark(found.candidate);
        } else if (found.webLink) {
            // Kept for fetchTitleRemark, which falls back to the host stored in it when the title
            // is no use.
            pendingTitle_ = found;
            auto fetched = fetchTitleRemark(generation, found.url);
            co_await std::move(fetched);
        }
    }
    // Only the derivation for the current text may clear the flag. An older one finishing late
    // would otherwise tell onAdd that nothing is pending while a newer one is still due.
    if (self && generation == self->remarkGeneration_)
        self->remarkPending_ = false;
}

// The URL is taken by value because the coroutine frame must own it across the await.
QCoro::Task<> AddProfileByLinkOrContentScreen::fetchTitleRemark(quint64 generation, QString url)
{
    QPointer<AddProfileByLinkOrContentScreen> self(this);
    const QString agents = userAgentCompatibles_.join(QLatin1Char(';'));
    const ReturnResult<QString> title = co_await HttpUtils::httpGetTitle(url, agents);
    // The screen may have closed or the link changed during the request; in both cases the answer
    // is dropped and the field stays as it is.
    if (!self || !self->mounted() || generation != self->remarkGeneration_)
        co_return;
    // A title has to be shorter than the limit: 31 units are accepted, while 32 or more use the
    // host instead. Errors, empty titles and file listings fall back to the host too.
    const bool useTitle = !title.error && title.data && !title.data->isEmpty() &&
                          title.data->size() < kRemarkMaxLength && !isServerPageTitle(*title.data);
    self->setDerivedRemark(useTitle ? *title.data : self->pendingTitle_.host);
}

int AddProfileByLinkOrContentScreen::titleDelayMs()
{
    return addLinkTitleDelay();
}

void AddProfileByLinkOrContentScreen::setTitleDelayMsForTest(int ms)
{
    addLinkTitleDelay() = ms;
}

void AddProfileByLinkOrContentScreen::resetForTest()
{
    addLinkTitleDelay() = 500;
}

void AddProfileByLinkOrContentScreen::setDerivedRemark(const QString& remark)
{
    // A remark the user typed meanwhile wins.
    if (mounted() && remarkText().trimmed().isEmpty())
        remark_->setText(uniqueRemark(remark));
}

// The whole add: settle the remark, validate, hand over to the store, then report. The screen
// stays open after a refusal or failure, so the input can be corrected and added again.
QCoro::Task<> AddProfileByLinkOrContentScreen::onAdd()
{
    // The check mark, the automatic add and other callers all enter here; a call made while one is
    // waiting or adding does nothing.
    if (busy_)
        co_return;
    QPointer<AddProfileByLinkOrContentScreen> self(this);
    const PageContext ctx = context();
    // A link typed and added at once: the remark the form is about to fill in is waited for rather than
    // refused as missing.
    if (remarkPending_ && remarkText().trimmed().isEmpty()) {
        // The derivation is run right here instead, so the timer must not start a second one for
        // the same text.
        titleTimer_->stop();
        // Blocks another add while the title request is awaited; it is released before validation,
        // whose early returns would otherwise leave the form locked.
        setState([this] { busy_ = true; });
        auto derived = deriveRemark();
        co_await std::move(derived);
        if (!self || !mounted())
            co_return;
        setState([this] { busy_ = false; });
    }
    // Read only after the wait, so it picks up the remark just derived as well as any edits made
    // meanwhile.
    const QString remark = remarkText().trimmed();
    const QString link = linkText().trimmed();
    // Tested before the general validation, so that such a link gets its own message even when the
    // remark is missing.
    if (SchemeHandler::isLanSyncLink(link)) {
        const QString refused = ctx.texts()->meta.syncLinkNotSupported();
        const AlertOptions plain;
        co_await DialogUtils::showAlertDialog(ctx, refused, plain);
        co_return;
    }
    const std::optional<ReturnResultError> invalid = validAddSubscription(ctx, remark, link);
    if (invalid) {
        const QString message = invalid->message;
        const AlertOptions plain;
        co_await DialogUtils::showAlertDialog(ctx, message, plain);
        co_return;
    }
    // From here until the store answers, render shows the progress indicator and groupOptions
    // withholds several row handlers.
    setState([this] { busy_ = true; });

    // A copy of the form at this moment. Rows that stay editable during the add change the
    // members, not the values handed over here.
    ProfileAddOptions options;
    options.remark = remark;
    options.source = link;
    options.type = SubscriptionLinkType::unknown;
    options.userAgentAppend = userAgentAppend_;
    options.userAgentCompatibles = userAgentCompatibles_;
    options.xhwid = xhwid_;
    options.proxyFilter = proxyFilter_;
    options.keepDiversionRules = keepDiversionRules_;
    options.enableDiversionRules = false;
    options.reloadAfterProfileUpdate = reloadAfterProfileUpdate_;
    options.testLatencyAfterProfileUpdate = testLatencyAfterProfileUpdate_;
    options.testLatencyAutoRemove = testLatencyAutoRemove_;
    options.proxyStrategy = proxyStrategy_;
    // The store writes into it while the screen may already be gone; the shared copy outlives both.
    const std::shared_ptr<RemoteContent> content = remoteContent_;
    options.remoteContent = content.get();
    // An interval switched off leaves the field of the options untouched; a set one is converted
    // from microseconds to whole seconds.
    if (updateDuration_)
        options.updateDuration = std::chrono::duration_cast<std::chrono::seconds>(*updateDuration_);
    options.decryptPassword = decryptPassword_;
    options.ispId = args_.ispId;
    options.ispUser = args_.ispUser;
    options.website = website_;
    // In this frame, which the add outlives never: the store fills it before the await ends.
    ImportOutcome outcome;
    options.outcome = &outcome;
    const std::optional<ReturnResultError> error = co_await ServerManager::addRemoteConfig(options);
    // Comes before the check that the screen exists, because the profile has been stored even if
    // the user has left meanwhile.
    if (!error)
        SettingChange::flag(SettingEffect::reload);
    if (!self || !self->mounted())
        co_return;
    // Cleared for success and failure alike, before a dialog opens, so the form is usable again
    // once a failure alert is closed.
    self->setState([self] { self->busy_ = false; });
    if (!error) {
        auto shown = ProfileFormParts::showAdded(ctx, outcome);
        co_await std::move(shown);
        // Checked again because the screen can go away while the result is being shown. The true
        // result tells the opener that a profile was added.
        if (self && self->mounted() && self->navigator())
            self->navigator()->close(self, ProfilesRoutes::addProfileByLinkOrContentScreen.result(true));
        co_return;
    }
    const QString shown = errorTextFor(ctx, error->message);
    const AlertOptions detailed{.showCopy = true, .showFAQ = true, .withVersion = true};
    co_await DialogUtils::showAlertDialog(ctx, shown, detailed);
}

// Two different kinds of "nothing" arrive here: cancelled keeps the current interval, while an
// uncancelled pick without a value turns automatic updates off.
void AddProfileByLinkOrContentScreen::setUpdateInterval(bool cancelled, std::optional<Duration> picked)
{
    if (cancelled)
        return;
    setState([this, picked] { updateDuration_ = clampUpdateInterval(picked); });
}

void AddProfileByLinkOrContentScreen::setProxyStrategy(const QString& value)
{
    // Picking the strategy already in force causes no state change and so no new render.
    if (value == toText(proxyStrategy_))
        return;
    setState([this, value] { proxyStrategy_ = strategyFromPick(value); });
}

// Opens the user agent page with the current choice and stores what it returns: first the list of
// agents, then whether they are appended.
QCoro::Task<> AddProfileByLinkOrContentScreen::onTapUserAgent()
{
    QPointer<AddProfileByLinkOrContentScreen> self(this);
    // GCC 12 can destroy a temporary inside an awaited call twice: every argument is a named value.
    const PageContext ctx = context();
    const QStringList known = HttpUtils::getUserAgentsByUa(userAgentCompatibles_, false);
    auto page = ProfileOptionPages::showUserAgent(ctx, known, userAgentAppend_);
    const ProfileOptionPages::UserAgentChoice chosen = co_await std::move(page);
    if (!self || !self->mounted())
        co_return;
    self->setState([self, chosen] {
        self->userAgentCompatibles_ = chosen.first;
        self->userAgentAppend_ = chosen.second;
    });
}

QCoro::Task<> AddProfileByLinkOrContentScreen::onTapFilter()
{
    QPointer<AddProfileByLinkOrContentScreen> self(this);
    const PageContext ctx = context();
    // The page is given a copy, so proxyFilter_ changes only when the edited filter comes back to
    // a screen that is still mounted.
    const ProxyFilter current = proxyFilter_;
    auto page = ProfileOptionPages::showProxyFilter(ctx, current);
    const ProxyFilter edited = co_await std::move(page);
    if (!self || !self->mounted())
        co_return;
    self->setState([self, edited] { self->proxyFilter_ = edited; });
}

// Shows the text held at the moment of the push. Its button is visible only when there is content
// and no add is running.
void AddProfileByLinkOrContentScreen::showContent()
{
    if (!navigator())
        return;
    navigator()->push(SettingsRoutes::fileViewScreen,
                      FileViewScreenArgs{context().texts()->meta.profile(), remoteContent_->text()});
}

// Builds the rows anew from the members on each render, so a setState is enough to bring a changed
// value or busy flag to the screen.
QList<GroupItem> AddProfileByLinkOrContentScreen::groupOptions()
{
    const auto texts = context().texts();
    // Rows that check this get no handler while an add runs. The website, X-HWID, password, reload
    // and latency test rows keep theirs, since onAdd has already copied their values.
    const bool idle = !busy_;
    QList<GroupItemOptions> rows;

    auto website = std::make_shared<GroupItemTextFieldOptions>();
    website->name = texts->meta.website();
    website->text = website_;
    website->textWidthPercent = 0.6;
    website->hint = texts->meta.optional();
    website->framed = true;
    // Assigns without setState, so typing doesn't rebuild the rows. Text that does not parse as a
    // URI is not taken over, and website_ keeps the last value that did.
    website->onChanged = GroupCallbacks::now<QString>([this](QString text) {
        if (Uri::parse(text))
            website_ = text;
    });
    rows.append({.textFieldOptions = website});

    auto agents = std::make_shared<GroupItemPushOptions>(texts->meta.userAgent());
    const QStringList known = HttpUtils::getUserAgentsByUa(userAgentCompatibles_, false);
    // The tip previews the user agent: with appending on, the known agents are passed through
    // getUserAgent; with it off, the chosen list is shown joined by semicolons.
    const QString sent = userAgentAppend_ ? HttpUtils::getUserAgent(known.join(QLatin1Char(';')))
                                          : userAgentCompatibles_.join(QLatin1Char(';'));
    agents->tips = texts->ispUserAgentTips() + QLatin1Char('\n') + sent;
    agents->text = HttpUtils::getUserAgentsByUaStringShort(userAgentCompatibles_);
    agents->textWidthPercent = 0.5;
    if (idle)
        agents->onPush = [this] { return onTapUserAgent(); };
    rows.append({.pushOptions = agents});

    auto hwid = std::make_shared<GroupItemSwitchOptions>();
    hwid->name = QStringLiteral("X-HWID");
    hwid->switchValue = xhwid_;
    hwid->onSwitch = GroupCallbacks::now<bool>([this](bool on) { setState([this, on] { xhwid_ = on; }); });
    rows.append({.switchOptions = hwid});

    auto password = std::make_shared<GroupItemTextFieldOptions>();
    password->name = texts->meta.decryptPassword();
    password->text = decryptPassword_;
    password->obscureText = true;
    password->textWidthPercent = 0.6;
    password->hint = texts->meta.optional();
    password->framed = true;
    password->onChanged = GroupCallbacks::now<QString>([this](QString text) { decryptPassword_ = text; });
    rows.append({.textFieldOptions = password});

    auto filter = std::make_shared<GroupItemPushOptions>(texts->meta.filter());
    filter->textWidthPercent = 0.3;
    if (idle)
        filter->onPush = [this] { return onTapFilter(); };
    rows.append({.pushOptions = filter});

    auto keep = std::make_shared<GroupItemSwitchOptions>();
    keep->name = texts->diversionRulesKeep();
    keep->tips = texts->ispDiversionTips();
    keep->switchValue = keepDiversionRules_;
    if (idle)
        keep->onSwitch = GroupCallbacks::now<bool>(
            [this](bool on) { setState([this, on] { keepDiversionRules_ = on; }); });
    rows.append({.switchOptions = keep});

    auto strategy = std::make_shared<GroupItemStringPickerOptions>();
    strategy->name = texts->downloadProxyStrategy();
    strategy->tips = texts->SettingsScreen.ipStrategyTips();
    // The first of each pair is the key that strategyFromPick reads and that selected is matched
    // against; the second is the label shown. A new strategy needs an entry in both places.
    strategy->tuples = QList<std::pair<QString, QString>>{
        {QStringLiteral("preferProxy"), texts->proxyStrategy.perferProxy()},
        {QStringLiteral("preferDirect"), texts->proxyStrategy.perferDirect()},
        {QStringLiteral("onlyProxy"), texts->proxyStrategy.onlyProxy()},
        {QStringLiteral("onleyDirect"), texts->proxyStrategy.onlyDirect()}};
    strategy->selected = toText(proxyStrategy_);
    strategy->textWidthPercent = 0.5;
    if (idle)
        strategy->onPicker = GroupCallbacks::now<QString>([this](QString value) { setProxyStrategy(value); });
    rows.append({.stringPickerOptions = strategy});

    auto interval = std::make_shared<GroupItemTimerIntervalPickerOptions>();
    interval->name = texts->meta.updateInterval();
    interval->tips = texts->meta.updateInterval5mTips();
    interval->duration = updateDuration_;
    interval->flags = {.showDays = true, .showHours = true, .showMinutes = true, .showDisable = true};
    if (idle)
        interval->onPicker = GroupCallbacks::now<bool, std::optional<Duration>>(
            [this](bool cancelled, std::optional<Duration> picked) { setUpdateInterval(cancelled, picked); });
    rows.append({.timerIntervalPickerOptions = interval});

    // Appends to rows straight away, so the order of the calls is the order on the page.
    const auto addSwitch = [&rows](QString name, std::optional<QString> tips, bool value,
                                   GroupCallback<bool> onSwitch) {
        auto row = std::make_shared<GroupItemSwitchOptions>();
        row->name = std::move(name);
        row->tips = std::move(tips);
        row->switchValue = value;
        row->onSwitch = std::move(onSwitch);
        rows.append({.switchOptions = row});
    };
    addSwitch(texts->meta.profileEditReloadAfterProfileUpdate(), std::nullopt, reloadAfterProfileUpdate_,
              GroupCallbacks::now<bool>(
                  [this](bool on) { setState([this, on] { reloadAfterProfileUpdate_ = on; }); }));
    addSwitch(texts->meta.profileEditTestLatencyAfterProfileUpdate(),
              texts->meta.profileEditTestLatencyAfterProfileUpdateTips(), testLatencyAfterProfileUpdate_,
              GroupCallbacks::now<bool>(
                  [this](bool on) { setState([this, on] { testLatencyAfterProfileUpdate_ = on; }); }));
    // Stays empty while an add runs, which gives the row no handler, just as the idle checks do
    // for the rows above.
    GroupCallback<bool> autoRemove;
    if (idle)
        autoRemove = GroupCallbacks::now<bool>(
            [this](bool on) { setState([this, on] { testLatencyAutoRemove_ = on; }); });
    addSwitch(texts->meta.profileEditTestLatencyAutoRemove(),
              texts->meta.profileEditTestLatencyAutoRemoveTips(), testLatencyAutoRemove_, autoRemove);
    return {GroupItem{.options = rows}};
}

// Brings the widgets in line with the current state and language. It changes no state of its own,
// so it can run any number of times.
void AddProfileByLinkOrContentScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.profileAddUrlOrContent());
    // Appears once an add has left content behind, including one that failed, so the user can look
    // at what was received.
    RenderUtils::setVisible(view_, !busy_ && !remoteContent_->isEmpty());
    RenderUtils::setVisible(save_, !busy_);
    RenderUtils::setVisible(progress_, busy_);
    RenderUtils::setToolTip(save_, texts->meta.save());
    RenderUtils::setToolTip(view_, texts->meta.profile());
    RenderUtils::setText(linkLabel_, texts->meta.profileUrlOrContent());
    // Set only when it differs, which spares the editor a needless update on each render.
    if (link_->placeholderText() != texts->meta.profileUrlOrContentHit())
        link_->setPlaceholderText(texts->meta.profileUrlOrContentHit());
    RenderUtils::setText(remarkLabel_, texts->meta.remark());
    RenderUtils::setPlaceholderText(remark_, texts->meta.required());
    options_->setGroups(groupOptions());
}
