/*
 * Turns a start error's text into a remedy by looking for fixed fragments in it. The tags
 * collected by `classify` go to `findServers`, whose result `disableQuestion` turns into a prompt.
 * Separately, `matchFaqAnchor` finds the stored entry that fits the error, and `faqAnchor` turns
 * such an entry into a page fragment. The functions keep no state between calls.
 */
#include "ui/start_error_dialog.h"

#include <QByteArray>
#include <QStringDecoder>
#include <algorithm>

#include "stores/proxy_config.h"
#include "stores/server_config.h"

namespace {

// The core's cache database package; a damaged file makes it report one of the page faults below.
const QString kStartErrorBboltModule = QStringLiteral("go.etcd.io/bbolt");

// Needs both the package path and one of the faults, so a similar phrase from elsewhere in the
// core doesn't pass for a damaged cache.
bool isDamagedCacheMessage(const QString& text)
{
    if (!text.contains(kStartErrorBboltModule))
        return false;
    for (const char* fault : {"invalid page type", "page type is unknown", "Page expected to be"}) {
        if (text.contains(QLatin1String(fault)))
            return true;
    }
    return false;
}

void appendStartErrorTag(QStringList& tags, const QString& tag)
{
    if (!tags.contains(tag))
        tags << tag;
}

std::optional<QString> decodeFaqEntry(const QString& entry)
{
    // Base64 is plain ASCII; anything else would be turned into "?" by toLatin1 and then misread.
    if (std::any_of(entry.begin(), entry.end(), [](QChar c) { return c.unicode() > 0x7f; }))
        return std::nullopt;
    // The strict flag makes a malformed entry fail instead of decoding to whatever remains after
    // skipping the bad characters.
    const auto decoded =
        QByteArray::fromBase64Encoding(entry.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Stateless decoding reports a sequence cut off at the end as an error, rather than holding it
    // back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(*decoded);
    // An empty fragment has to go, since every text contains it and `matchFaqAnchor` would stop at
    // that entry.
    if (utf8.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

}  // namespace

// The branches run from top to bottom and the first match ends the search, so reordering them
// changes the answer for a text that holds two markers. Without a match the kind stays `other` and
// the text is unchanged.
StartErrorRemedy StartErrorClassifier::classify(const QString& errorText, const QString& portHint)
{
    StartErrorRemedy remedy;
    remedy.text = errorText;
    if (errorText.contains(QLatin1String("install: failed"))) {
        remedy.kind = StartErrorKind::installFailed;
    } else if (errorText.contains(QLatin1String("circular outbound dependency:"))) {
        remedy.kind = StartErrorKind::circularDependency;
        for (const QString& piece : errorText.split(QStringLiteral("->"))) {
            const QString tag = piece.trimmed();
            if (tag != QLatin1String("urltest_out"))
                appendStartErrorTag(remedy.candidateTags, tag);
        }
    } else if (const QString marker = QStringLiteral("not found for outbound["); errorText.contains(marker)) {
        remedy.kind = StartErrorKind::outboundNotFound;
        const QString rest = errorText.mid(errorText.indexOf(marker) + marker.size());
        // Searches for the last bracket, so a tag with brackets of its own survives:
        // "outbound[a[1]]" yields "a[1]". Requiring a position above 0 rules out both a missing
        // bracket and an empty tag.
        const qsizetype close = rest.lastIndexOf(QLatin1Char(']'));
        if (close > 0)
            remedy.candidateTags << rest.left(close);
    } else if (errorText.contains(
                   QLatin1String("check port failed:SocketException: Failed to create server socket"))) {
        remedy.kind = StartErrorKind::portBusy;
        remedy.text += QStringLiteral("\n\n") + portHint;
    } else if (errorText.contains(QLatin1String("wintun: Failed to setup adapter"))) {
        remedy.kind = StartErrorKind::tunAdapter;
    } else if (isDamagedCacheMessage(errorText)) {
        remedy.kind = StartErrorKind::cacheDamaged;
    }
    return remedy;
}

QList<std::shared_ptr<ProxyConfig>> StartErrorClassifier::findServers(const ServerConfig& config,
                                                                      const QStringList& candidateTags)
{
    QList<std::shared_ptr<ProxyConfig>> found;
    if (candidateTags.isEmpty())
        return found;
    for (const auto& item : config.items) {
        if (!item)
            continue;
        for (const auto& server : std::as_const(item->servers)) {
            if (server && candidateTags.contains(server->tag())) {
                found << server;
                // One server per profile is enough, so the search moves on to the next profile.
                break;
            }
        }
        // With a single candidate tag that occurs in two profiles, the first profile's server is
        // returned and the second profile is not searched.
        if (found.size() >= candidateTags.size())
            break;
    }
    return found;
}

QString StartErrorClassifier::disableEntry(const ProxyConfig& server)
{
    return server.type() + QLatin1Char(';') + server.server() + QLatin1Char(';') +
           QString::number(server.server_port());
}

// Dereferences the servers without a check, so the list must hold no null pointers; `findServers`
// adds none.
QString StartErrorClassifier::disableQuestion(const QString& errorText, const QString& disableWord,
                                              const QList<std::shared_ptr<ProxyConfig>>& servers)
{
    QString text = errorText + QStringLiteral("\n\n") + disableWord;
    for (const auto& server : servers)
        text +=
            QLatin1Char('[') + server->tag() + QLatin1Char(';') + disableEntry(*server) + QLatin1Char(']');
    return text + QLatin1Char('?');
}

std::optional<QString> StartErrorClassifier::matchFaqAnchor(const QStringList& entries,
                                                            const QString& errorText)
{
    for (const QString& entry : entries) {
        const std::optional<QString> fragment = decodeFaqEntry(entry);
        // The match is case-sensitive. The encoded entry is returned, not the fragment, because
        // `faqAnchor` hashes the entry's own characters.
        if (fragment && errorText.contains(*fragment))
            return entry;
    }
    return std::nullopt;
}

QString StartErrorClassifier::faqAnchor(const QString& entry)
{
    // The arithmetic relies on unsigned 32-bit wraparound; a wider or signed type would give other
    // numbers.
    quint32 h = 0;
    for (const QChar c : entry) {
        h += c.unicode();
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    // Keeps the low 30 bits, so together with the replacement of 0 the result lies between 1 and
    // 1073741823.
    h &= (1u << 30) - 1;
    return QString::number(h == 0 ? 1 : h);
}
