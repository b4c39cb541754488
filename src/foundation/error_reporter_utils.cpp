/*
 * Gathers error events, strips links from their texts, filters them and posts them to the
 * reporting service; it also passes on failed file saves. An exception goes through captureEvent,
 * which adds the shared user, tags and breadcrumbs, then asks beforeSend whether to let it out,
 * then builds and posts the envelope. The sources must be set before init, which copies the device
 * data, and nothing is sent until init has succeeded. The save-failure half keeps its own state
 * and works without init.
 */
#include "foundation/error_reporter_utils.h"

#include <cxxabi.h>
#include <QRegularExpression>
#include <QUrl>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "foundation/app_flags.h"
#include "foundation/app_version.h"
#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/fnv1a.h"
#include "foundation/http_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"

namespace {

const QString kReleasePrefix = QStringLiteral("com.quorvane.zelvin@");

struct ClientState {
    std::function<ErrorReportSettings()> settings;
    std::function<ErrorReportDevice()> device;
    std::function<bool()> admin;
    ErrorReportOptions options;
    bool started = false;
    QString userId;
    ErrorReportTags tags;
    QList<ErrorReportBreadcrumb> breadcrumbs;
    // Hashes of exception texts already let through; beforeSend drops an event that repeats one.
    QSet<quint64> cachedExceptions;
};

ClientState& state()
{
    static ClientState s;
    return s;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool typeIs(const ErrorReportException& e, const QString& typeName)
{
    return e.type.contains(typeName);
}

bool valueStartsWith(const ErrorReportException& e, const QString& phrase)
{
    return e.value.value_or(QString()).startsWith(phrase);
}

QString dsn(const ErrorReportOptions& o, const QString& host)
{
    return o.scheme + QStringLiteral("://") + o.publicKey + QLatin1Char('@') + host + QLatin1Char('/') +
           o.projectId;
}

QString envelopeUrl(const ErrorReportOptions& o, const QString& host)
{
    return o.scheme + QStringLiteral("://") + host + QStringLiteral("/api/") + o.projectId +
           QStringLiteral("/envelope/");
}

// A host as a link may carry it; anything else (an encoded share link, say) is not shown at all.
bool plainHost(const QString& host)
{
    // Anchored to the whole text: "$" alone also matches before a final line break.
    static const QRegularExpression kLabel(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?")));
    static const QRegularExpression kIpv6(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f:.]+")));
    if (host.isEmpty() || host.size() > 253)
        return false;
    // QUrl gives an IPv6 host without its brackets, so a colon is enough to tell it from a name.
    if (host.contains(QLatin1Char(':')))
        return kIpv6.match(host).hasMatch();
    // Splitting keeps empty parts, so "a..b" or a name ending in a dot is refused.
    for (const QString& label : host.split(QLatin1Char('.'))) {
        if (!kLabel.match(label).hasMatch())
            return false;
    }
    return true;
}

// A link with a plain host is shortened by urlForLog. For others only the scheme and a 32-bit hash
// remain, so equal links can still be matched across reports; a hash of 0x1a2b prints as
// "[00001a2b]".
QString reduceLink(const QString& link)
{
    const QUrl url(link);
    if (url.isValid() && plainHost(url.host()))
        return HttpUtils::urlForLog(url);
    const qsizetype colon = link.indexOf(QLatin1Char(':'));
    const quint32 hash = quint32(Fnv1a::hash64(link.toUtf8()));
    return link.left(colon) + QStringLiteral("://") +
           QStringLiteral("[%1]").arg(hash, 8, 16, QLatin1Char('0'));
}

QCoro::Task<bool> post(QString url, QByteArray envelope)
{
    HttpHeaders headers;
    // Attachments are binary: Latin-1 carries every byte through the text body unchanged.
    headers.insert(QStringLiteral("content-type"),
                   QStringLiteral("application/x-sentry-envelope; charset=ISO-8859-1"));
    const ReturnResult<QString> reply =
        co_await HttpUtils::httpPostRequest(url, std::nullopt, headers, QString::fromLatin1(envelope));
    // Success means only that the request came back without an error; the text of the reply is not
    // looked at.
    co_return !reply.error;
}

ErrorReportBreadcrumb navigation(const QString& action, const QString& from, const QString& to)
{
    ErrorReportBreadcrumb b;
    b.timestampMs = Clock::currentMSecsSinceEpoch();
    b.type = QStringLiteral("navigation");
    b.category = QStringLiteral("navigation");
    b.message = action;
    b.data = {{QStringLiteral("from"), from}, {QStringLiteral("to"), to}};
    return b;
}

}  // namespace

// ---- SentryUtilsPrivate

void SentryUtilsPrivate::setSources(std::function<ErrorReportSettings()> settings,
                                    std::function<ErrorReportDevice()> device)
{
    state().settings = std::move(settings);
    state().device = std::move(device);
}

void SentryUtilsPrivate::setAdminSource(std::function<bool()> admin)
{
    state().admin = std::move(admin);
}

// Asks the source anew on each call, so a changed host or minimum version takes effect without
// another init. Default settings stand in until a source is set.
ErrorReportSettings SentryUtilsPrivate::currentSettings()
{
    return state().settings ? state().settings() : ErrorReportSettings{};
}

ErrorReportOptions& SentryUtilsPrivate::options()
{
    return state().options;
}

bool SentryUtilsPrivate::started()
{
    return state().started;
}

// An empty minimum lets every build report. Both init and beforeSend ask this, so raising the
// minimum also stops a client that has already started.
bool SentryUtilsPrivate::rejectSubmit()
{
    const QString minimum = currentSettings().minVersion;
    return !minimum.isEmpty() &&
           VersionCompareUtils::compareVersion(AppUtils::getBuildinVersion(), minimum) < 0;
}

// Does nothing once started. A rejected build leaves the flag unset, so a later call can still
// start the client if the minimum has changed by then.
QCoro::Task<> SentryUtilsPrivate::init()
{
    ClientState& s = state();
    if (s.started || rejectSubmit())
        co_return;
    s.started = true;

    const ErrorReportDevice device = s.device ? s.device() : ErrorReportDevice{};
    const ErrorReportSettings settings = currentSettings();
    // From here on the user and the tags are a snapshot: later changes in the device or admin
    // source do not reach events until init runs afresh.
    s.userId = device.did;
    s.tags.clear();
    s.tags.append({QStringLiteral("did"), device.did});
    s.tags.append({QStringLiteral("firstLaunch"), boolText(device.firstLaunch)});
    if (!device.installReferrer.isEmpty())
        s.tags.append({QStringLiteral("installRefer"), device.installReferrer});
    s.tags.append({QStringLiteral("admin"), boolText(s.admin && s.admin())});
    s.tags.append({QStringLiteral("sentry_minVersion"), settings.minVersion});
    s.tags.append({QStringLiteral("analytics_min_version"), settings.analyticsMinVersion});
}

QList<ErrorReportAttachment> SentryUtilsPrivate::getAttachments()
{
    // When the log cannot be read the attachment is still listed, with no bytes.
    const auto tail = FileUtils::readAsUint8ListReverse(PathUtils::logFilePath());
    return {{QStringLiteral("app.log"), QStringLiteral("text/plain"), QStringLiteral("event.attachment"),
             tail ? tail->content : QByteArray()}};
}

bool SentryUtilsPrivate::_isIgnorableClipboardExceptionEvent(const ErrorReportEvent& event)
{
    if (!event.exceptions)
        return false;
    // One matching exception is enough to drop the whole event, whatever else its list holds.
    for (const ErrorReportException& e : *event.exceptions) {
        if (typeIs(e, kPlatformCallErrorType) && e.value.value_or(QString()).contains(kClipboardPhrase))
            return true;
    }
    return false;
}

// Gives the event back, or nothing when it must not be sent. The duplicate check comes last
// because it changes state: an event refused by the checks above the loop must not mark its text
// as seen.
std::optional<ErrorReportEvent> SentryUtilsPrivate::beforeSend(ErrorReportEvent event)
{
    if (event.level == ErrorReportLevel::debug)
        return std::nullopt;
    if (_isIgnorableClipboardExceptionEvent(event))
        return std::nullopt;
    if (rejectSubmit())
        return std::nullopt;
    if (event.tags)
        event.setTag(QStringLiteral("paused"), boolText(AppFlags::windowPaused));
    // Message events end here, so repeated messages are not held back as repeated exceptions are.
    if (!event.exceptions)
        return event;
    QSet<quint64>& cached = state().cachedExceptions;
    for (const ErrorReportException& e : *event.exceptions) {
        if (typeIs(e, kAssertionType) && valueStartsWith(e, kKeyAlreadyDownPhrase))
            return std::nullopt;
        if (typeIs(e, kLayoutErrorType) && valueStartsWith(e, kLayoutOverflowPhrase))
            return std::nullopt;
        // Without a text there is nothing to compare, so such exceptions do not count as repeats.
        if (!e.value)
            continue;
        // Keeps the set bounded by starting over. The test runs before the insert, so with a limit
        // of 2 a third text is still stored and the next one empties the set; texts seen earlier
        // can then be sent once more.
        if (cached.size() > kMaxCachedExceptions)
            cached.clear();
        const quint64 hash = Fnv1a::hash64(e.value->toUtf8());
        if (cached.contains(hash))
            return std::nullopt;
        // The text counts as seen from now on, whatever becomes of the post.
        cached.insert(hash);
    }
    return event;
}

// True only when the post went through; false covers a client not started, a filtered event, a
// missing host and a failed request. Fields the caller filled in, such as the id, time and user,
// are kept, but the release is always replaced.
QCoro::Task<bool> SentryUtilsPrivate::captureEvent(ErrorReportEvent event, QList<ErrorReportAttachment> extra)
{
    ClientState& s = state();
    if (!s.started)
        co_return false;
    if (event.eventId.isEmpty())
        event.eventId = ErrorReportEvent::newEventId();
    if (event.timestampMs == 0)
        event.timestampMs = Clock::currentMSecsSinceEpoch();
    event.release = kReleasePrefix + AppUtils::getReleaseVersion();
    if (event.userId.isEmpty())
        event.userId = s.userId;
    // The shared tags are set last and so win over an event's own tag of the same key.
    for (const auto& [key, value] : s.tags)
        event.setTag(key, value);
    // The shared trail comes first, then the breadcrumbs the event brought along.
    event.breadcrumbs = s.breadcrumbs + event.breadcrumbs;
    // Links are reduced before beforeSend runs, so its phrase tests and hashes work on the reduced
    // text, the same text that is sent.
    event.message = reduceLinks(event.message);
    if (event.exceptions) {
        for (ErrorReportException& e : *event.exceptions) {
            if (e.value)
                e.value = reduceLinks(*e.value);
        }
    }

    // The event has been moved from; only the filtered one may be used below.
    std::optional<ErrorReportEvent> filtered = beforeSend(std::move(event));
    if (!filtered)
        co_return false;
    const ErrorReportSettings settings = currentSettings();
    if (settings.reportHost.isEmpty())
        co_return false;

    QList<ErrorReportAttachment> attachments;
    for (const ErrorReportAttachment& a : getAttachments() + extra) {
        // The limit applies to each attachment by itself, and one that is too large is left out
        // whole, not cut.
        if (a.bytes.size() <= s.options.maxAttachmentBytes)
            attachments.append(a);
    }
    const QByteArray envelope = ErrorReportEnvelope::build(
        *filtered, attachments, dsn(s.options, settings.reportHost), Clock::currentMSecsSinceEpoch());
    co_return co_await post(envelopeUrl(s.options, settings.reportHost), envelope);
}

// Works before init too, so steps taken during start-up are in the trail of the first event. Links
// are reduced on the way in because captureEvent does not go over the stored trail again.
void SentryUtilsPrivate::addBreadcrumb(ErrorReportBreadcrumb breadcrumb)
{
    ClientState& s = state();
    breadcrumb.message = reduceLinks(breadcrumb.message);
    for (auto& [key, value] : breadcrumb.data)
        value = reduceLinks(value);
    s.breadcrumbs.append(std::move(breadcrumb));
    // A loop, not a single removal, because the limit can be lowered through options() while the
    // trail is already longer. The oldest entries go first.
    while (s.breadcrumbs.size() > s.options.maxBreadcrumbs)
        s.breadcrumbs.removeFirst();
}

QString SentryUtilsPrivate::reduceLinks(const QString& text)
{
    // User information, then an IPv6 literal in brackets, may stand before the rest of the link.
    static const QRegularExpression kLink(QStringLiteral(
        R"([A-Za-z][A-Za-z0-9+.\-]*://(?:[^\s"'<>()\[\]{}@/]*@)?(?:\[[0-9A-Fa-f:.]+\])?[^\s"'<>()\[\]{}]*)"));
    QString out;
    qsizetype last = 0;
    for (auto it = kLink.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += reduceLink(m.captured());
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

// The settings and device sources stay in place; only the admin source is dropped with the
// collected state.
void SentryUtilsPrivate::resetForTest()
{
    ClientState& s = state();
    s.started = false;
    s.userId.clear();
    s.tags.clear();
    s.breadcrumbs.clear();
    s.cachedExceptions.clear();
    s.options = ErrorReportOptions{};
    s.admin = nullptr;
}

// ---- SentryUtils

ErrorReportException SentryUtils::exceptionOf(const std::exception& e)
{
    // For a reference to a polymorphic type, typeid names the type of the object thrown, not
    // std::exception, so callers should pass the caught reference and not a copy sliced to the
    // base.
    const char* mangled = typeid(e).name();
    int status = 0;
    // The demangler allocates its result with malloc, hence the free. "St13runtime_error" becomes
    // "std::runtime_error"; if demangling fails, the raw name is used.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    const QString type = QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
    return {type, QString::fromUtf8(e.what()), {}};
}

QCoro::Task<bool> SentryUtils::captureException(ErrorReportException exception, QString stackTrace,
                                                ZipUtils::NamedTexts attachments)
{
    if (SentryUtilsPrivate::currentSettings().improvementDataOff)
        co_return false;
    const qint64 sinceBuildMs =
        Clock::currentMSecsSinceEpoch() - AppUtils::buildDateTime().toMSecsSinceEpoch();
    // Reports stop once the build is older than the window. The division drops part seconds: with
    // a window of 10, an age of 10,999 ms still passes and 11,000 ms does not.
    if (sinceBuildMs / 1000 > kReportWindowSeconds)
        co_return false;

    ErrorReportEvent event;
    event.level = ErrorReportLevel::error;
    // Replaces any frames the exception already had. The trace is expected one call per line,
    // innermost first, which toJson later turns round.
    exception.frames = stackTrace.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    event.exceptions = QList<ErrorReportException>{exception};

    QList<ErrorReportAttachment> extra;
    if (!attachments.isEmpty()) {
        // This must happen before packing, since captureEvent does not look inside the archive's
        // bytes.
        for (auto& [name, text] : attachments)
            text = SentryUtilsPrivate::reduceLinks(text);
        const ReturnResult<QByteArray> packed = ZipUtils::packTexts(attachments);
        // A failed packing costs only the archive; the event itself still goes out.
        if (packed.data)
            extra.append({QStringLiteral("attachments.zip"), QStringLiteral("application/zip"),
                          QStringLiteral("event.attachment"), *packed.data});
        else
            Log::w(QStringLiteral("SentryUtils.captureException exception: ") + packed.error->message);
    }
    co_return co_await SentryUtilsPrivate::captureEvent(std::move(event), std::move(extra));
}

QString SentryUtils::describeFileFault(const QString& fileName, qint64 length, const QString& fault)
{
    return QStringLiteral("%1 (%2 bytes): %3").arg(fileName).arg(length).arg(fault);
}

ErrorReportNavigationObserver SentryUtils::getOvserver()
{
    return {};
}

void ErrorReportNavigationObserver::didPush(const QString& route, const QString& previousRoute) const
{
    SentryUtilsPrivate::addBreadcrumb(navigation(QStringLiteral("didPush"), previousRoute, route));
}

// A pop moves the opposite way to a push: opening B over A records A to B, and closing B records B
// to A.
void ErrorReportNavigationObserver::didPop(const QString& route, const QString& previousRoute) const
{
    SentryUtilsPrivate::addBreadcrumb(navigation(QStringLiteral("didPop"), route, previousRoute));
}

void ErrorReportNavigationObserver::didReplace(const QString& newRoute, const QString& oldRoute) const
{
    SentryUtilsPrivate::addBreadcrumb(navigation(QStringLiteral("didReplace"), oldRoute, newRoute));
}

// ---- ErrorReporterUtils

namespace {

struct NoSpaceAlert {
    std::function<void()> show;
    // Set while the alert runs: its own failed writes do not raise it again.
    bool reporting = false;
};

NoSpaceAlert& noSpaceAlert()
{
    static NoSpaceAlert alert;
    return alert;
}

}  // namespace

// True means the error was recognised as lack of space, even if no alert is set or one is already
// running, so the caller need not report it further.
bool ErrorReporterUtils::tryReportNoSpace(const QString& errorText)
{
    if (!errorText.contains(QLatin1String("errno = 112")))
        return false;
    NoSpaceAlert& alert = noSpaceAlert();
    if (!alert.reporting) {
        // Should the alert itself fail to save something, the nested call finds the flag set and
        // returns true without showing a second alert.
        alert.reporting = true;
        if (alert.show) {
            // An exception from the alert ends here, so the flag is cleared below; left set, it
            // would silence later alerts.
            try {
                alert.show();
            } catch (...) {
            }
        }
        alert.reporting = false;
    }
    return true;
}

void ErrorReporterUtils::setNoSpaceAlert(std::function<void()> alert)
{
    noSpaceAlert().show = std::move(alert);
}

void ErrorReporterUtils::setNoSpaceAlertForTest(std::function<void()> alert)
{
    setNoSpaceAlert(std::move(alert));
}

namespace {

struct SaveFailures {
    std::function<void(const QString&, const QString&)> handler;
    // Path and error text of failures already handed on or queued, so each pair is passed on once.
    QSet<QString> told;
    // Failures that came before there was anyone to tell, in order.
    QList<std::pair<QString, QString>> waiting;
};

SaveFailures& saveFailures()
{
    static SaveFailures s;
    return s;
}

}  // namespace

void ErrorReporterUtils::reportSaveFailure(const QString& path, const QString& errorText)
{
    Log::w(QStringLiteral("save failed: ") + errorText);
    if (tryReportNoSpace(errorText))
        return;
    SaveFailures& s = saveFailures();
    // The line break keeps the two parts apart, and the path is included so that the same error on
    // another file is still told.
    const QString cause = path + QLatin1Char('\n') + errorText;
    if (s.told.contains(cause))
        return;
    // Recorded before the handler runs, so a handler that hits the same failure again does not
    // call itself without end.
    s.told.insert(cause);
    if (s.handler)
        s.handler(path, errorText);
    else
        s.waiting.append({path, errorText});
}

// An empty handler is allowed: failures then queue up again until a real one is set.
void ErrorReporterUtils::setSaveFailedHandler(std::function<void(const QString&, const QString&)> handler)
{
    SaveFailures& s = saveFailures();
    s.handler = std::move(handler);
    if (!s.handler)
        return;
    // The queue is emptied before the calls, so a handler that reports another failure or sets a
    // new handler does not disturb the list being walked, and no entry is delivered twice.
    const auto waiting = std::exchange(s.waiting, {});
    for (const auto& [path, error] : waiting)
        s.handler(path, error);
}

void ErrorReporterUtils::resetForTest()
{
    // Replacing the whole struct also drops the handler and the record of told causes, so the same
    // failure can be reported again.
    saveFailures() = SaveFailures{};
    noSpaceAlert() = NoSpaceAlert{};
    SentryUtilsPrivate::resetForTest();
    ZipUtils::resetForTest();
}
