#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class ProxyConfig;
class ServerConfig;

// The core's messages that a start or reload can fail with and that the program has a remedy for. The
// first kind whose marker the text holds wins, in the order listed here.
enum class StartErrorKind {
    installFailed,
    circularDependency,
    outboundNotFound,
    portBusy,
    tunAdapter,
    cacheDamaged,
    other,
};

struct StartErrorRemedy {
    StartErrorKind kind = StartErrorKind::other;
    // The text the alert shows: the error, with the port hint after two line breaks for a busy port.
    QString text;
    // Outbound tags named by the error, in order and each once; servers carrying them can be disabled.
    QStringList candidateTags;
};

// Reads the core's start errors and chooses the FAQ anchor for one. No widgets and no side effects, so
// the rules can be checked on their own; `CommonDialog` acts on the answers.
class StartErrorClassifier {
public:
    // `portHint` is appended to the text of a busy-port error.
    static StartErrorRemedy classify(const QString& errorText, const QString& portHint);

    // The first server of each profile, in store order, whose tag is a candidate; no more servers than
    // there are candidates.
    static QList<std::shared_ptr<ProxyConfig>> findServers(const ServerConfig& config,
                                                           const QStringList& candidateTags);
    // The selection store's form of a disabled server: type;server;port.
    static QString disableEntry(const ProxyConfig& server);
    // The error, two line breaks, `disableWord`, "[tag;type;server;port]" for each server, then "?".
    static QString disableQuestion(const QString& errorText, const QString& disableWord,
                                   const QList<std::shared_ptr<ProxyConfig>>& servers);

    // The first stored entry (base64 of an error fragment's UTF-8 bytes) whose fragment occurs in the
    // error text, as stored; entries that are not strict base64 and UTF-8, or decode to nothing, are
    // skipped.
    static std::optional<QString> matchFaqAnchor(const QStringList& entries, const QString& errorText);
    // The FAQ page's fragment for a stored entry: a one-at-a-time hash of its characters, 30 bits, in
    // decimal, never 0. The pages are built with the same numbers, so they must match exactly.
    static QString faqAnchor(const QString& entry);
};
