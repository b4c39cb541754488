#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "foundation/error_report_event.h"
#include "foundation/zip_utils.h"

// What the reporter reads of the settings and the remote configuration, which live above this layer.
struct ErrorReportSettings {
    static inline const QString kBuiltinReportHost = QStringLiteral("report.zelvin.app");

    bool improvementDataOff = false;
    // Builds older than this send nothing; empty: no minimum.
    QString minVersion;
    QString analyticsMinVersion;
    // Where events go; empty: they are dropped.
    QString reportHost = kBuiltinReportHost;
};

// The device facts of the scope; read once, when the client starts.
struct ErrorReportDevice {
    QString did;
    bool firstLaunch = false;
    QString installReferrer;
};

// How the client reaches the service. The ingest key is public by design: it only lets a client post
// events to this one project.
struct ErrorReportOptions {
    QString scheme = QStringLiteral("https");
    QString publicKey = QStringLiteral("5c0e3a9f1b7d4e28a6f2c9d0b4e8a137");
    QString projectId = QStringLiteral("4508127");
    int maxBreadcrumbs = 25;
    qint64 maxAttachmentBytes = 51200;
};

// Observes page changes and leaves a breadcrumb for each; route names only.
class ErrorReportNavigationObserver {
public:
    void didPush(const QString& route, const QString& previousRoute) const;
    void didPop(const QString& route, const QString& previousRoute) const;
    void didReplace(const QString& newRoute, const QString& oldRoute) const;
};

// Start of the reporting client, its scope and the filter every event passes before it is sent.
class SentryUtilsPrivate {
public:
    static void setSources(std::function<ErrorReportSettings()> settings,
                           std::function<ErrorReportDevice()> device);
    // The administrator flag of the core service control, which lives above the stores.
    static void setAdminSource(std::function<bool()> admin);

    // Starts the client once, unless the remote minimum version refuses this build, and sets the scope.
    static QCoro::Task<> init();
    static bool started();

    // True when the remote minimum version is above the built-in version.
    static bool rejectSubmit();

    // The "app.log" attachment: the last 1024 bytes of the log, read now; empty when unreadable.
    static QList<ErrorReportAttachment> getAttachments();

    static bool _isIgnorableClipboardExceptionEvent(const ErrorReportEvent& event);

    // The send filter: the event as it goes out, or absent when it is dropped.
    static std::optional<ErrorReportEvent> beforeSend(ErrorReportEvent event);

    // Applies the scope, runs the filter and posts the envelope; true when the service took it.
    static QCoro::Task<bool> captureEvent(ErrorReportEvent event, QList<ErrorReportAttachment> extra = {});

    static void addBreadcrumb(ErrorReportBreadcrumb breadcrumb);

    // Links in a report text as the log shows them: scheme and host, and a short hash for the rest.
    static QString reduceLinks(const QString& text);

    static ErrorReportOptions& options();
    static ErrorReportSettings currentSettings();
    static void resetForTest();

    // Exception types and leading phrases of the toolkit's own noise that is never reported.
    static inline const QString kPlatformCallErrorType = QStringLiteral("QtPlatformCallError");
    static inline const QString kClipboardPhrase = QStringLiteral("Clipboard error");
    static inline const QString kAssertionType = QStringLiteral("QtAssertionError");
    static inline const QString kKeyAlreadyDownPhrase =
        QStringLiteral("A key press was dispatched for a key that is already pressed");
    static inline const QString kLayoutErrorType = QStringLiteral("QtLayoutError");
    static inline const QString kLayoutOverflowPhrase = QStringLiteral("A layout overflowed");
    static constexpr int kMaxCachedExceptions = 50;
};

// The program's own road for a caught exception.
class SentryUtils {
public:
    // Reports younger than this after the build go out; older builds report nothing of their own.
    static constexpr qint64 kReportWindowSeconds = 30LL * 24 * 60 * 60;

    static ErrorReportException exceptionOf(const std::exception& e);

    // Sends the exception with its stack trace (one frame per line) and the named texts packed as
    // "attachments.zip". A report never carries a file's content: callers pass its length and the
    // position and kind of its fault (`describeFileFault`). True when an event went out.
    static QCoro::Task<bool> captureException(ErrorReportException exception, QString stackTrace = {},
                                              ZipUtils::NamedTexts attachments = {});

    static QString describeFileFault(const QString& fileName, qint64 length, const QString& fault);

    static ErrorReportNavigationObserver getOvserver();
};

// The disk-full road: every failed write passes its error text here.
class ErrorReporterUtils {
public:
    // True when the text reports a full disk ("errno = 112"); the alert is then raised, unless the
    // alert handler itself is the one failing to write.
    static bool tryReportNoSpace(const QString& errorText);

    // A save of one of the user's files that failed. A full disk takes the disk-full road; any other
    // cause (a read-only file, a vanished folder) is told once per file and cause: a store saved on
    // every edit would otherwise raise it at every keystroke. Causes told before the handler was set
    // are told once it is.
    static void reportSaveFailure(const QString& path, const QString& errorText);
    // Shows a failed save's notice (the file and the error text); set by the app once the window shows.
    static void setSaveFailedHandler(
        std::function<void(const QString& path, const QString& errorText)> handler);

    // Also returns the reporting client to a fresh run.
    static void resetForTest();
    // Stands in for the alert the frame installs.
    static void setNoSpaceAlertForTest(std::function<void()> alert);

private:
    friend class AppHooks;
    // Shows the disk-full alert; installed by the frame once the home screen is there.
    static void setNoSpaceAlert(std::function<void()> alert);
};
