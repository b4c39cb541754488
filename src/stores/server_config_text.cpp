// The profile store's text at its largest (tens of thousands of servers): printed from the servers'
// compact texts, and read with the servers parsed side by side.
#include "stores/server_config.h"
#include "stores/store_size_rule.h"

#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/pool_spread.h"

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

ServerConfig::StoreForm ServerConfig::storeForm() const
{
    StoreForm form;
    ServerConfig shells;
    for (const auto& group : items) {
        auto shell = std::make_shared<ServerConfigGroupItem>(*group);
        shell->servers = {};
        shells.items.append(std::move(shell));
        QList<ProxyConfig::StoreForm>& servers = form.servers.emplace_back();
        servers.reserve(group->servers.size());
        for (const auto& server : std::as_const(group->servers))
            servers.append(server->storeForm());
    }
    form.root = JsonUtils::dump(shells.toJson(), 2);
    return form;
}

namespace {

// Where the writer puts a group's servers: the groups stand at 4 blanks, their keys at 6, servers at 8.
constexpr int kServerIndent = 8;
constexpr std::string_view kEmptyServers = "\"servers\": []";
constexpr qsizetype kServersPerPiece = 2000;
// About a megabyte each.
constexpr qsizetype kPiecesAtOnce = 16;

struct ServerPiece {
    const QList<ProxyConfig::StoreForm>* servers;
    qsizetype begin;
    qsizetype end;
};

QByteArray pieceText(const ServerPiece& piece)
{
    QByteArray out;
    out.reserve((piece.end - piece.begin) * 640);
    for (qsizetype i = piece.begin; i < piece.end; ++i) {
        if (i > 0)
            out.append(",\n", 2);
        out.append(kServerIndent, ' ');
        ProxyConfig::appendStoreText(out, (*piece.servers)[i], kServerIndent);
    }
    return out;
}

}  // namespace

namespace {

// The store's text in the order it is written: the groups' text, each group's servers set where the
// writer left its list empty. The servers are most of it: they are printed in pieces side by side and
// handed to `take` one at a time in their order, each let go once taken, so no more than the pieces
// being printed is held beside what `take` keeps. A key cannot stand inside a written string (its quotes
// would be escaped) and a group holds one "servers" key, so the n-th empty list found is the n-th group's.
// `take` answering false stops the printing.
bool storeTextInOrder(const ServerConfig::StoreForm& form, const std::function<bool(QByteArrayView)>& take)
{
    const QByteArray& shell = form.root;
    const QByteArrayView emptyServers(kEmptyServers.data(), qsizetype(kEmptyServers.size()));
    QList<ServerPiece> pieces;
    // What is written before each piece, and after the last one.
    QList<QByteArray> before;
    QByteArray pending;
    qsizetype from = 0;
    for (const auto& servers : std::as_const(form.servers)) {
        const qsizetype at = shell.indexOf(emptyServers, from);
        if (at < 0)
            break;
        const qsizetype listAt = at + emptyServers.size() - 2;
        pending.append(shell.constData() + from, listAt - from);
        from = listAt + 2;
        if (servers.isEmpty()) {
            pending.append("[]", 2);
            continue;
        }
        pending.append("[\n", 2);
        for (qsizetype begin = 0; begin < servers.size(); begin += kServersPerPiece) {
            pieces.append({&servers, begin, std::min(servers.size(), begin + kServersPerPiece)});
            before.append(std::exchange(pending, QByteArray()));
        }
        pending.append('\n');
        pending.append(kServerIndent - 2, ' ');
        pending.append(']');
    }
    pending.append(shell.constData() + from, shell.size() - from);

    // A large store is saved on a pool thread: the spread must not wait for work queued behind it. A few
    // pieces are printed at a time: a spread in order would run ahead of a slow disk and hold them all.
    QList<QByteArray> texts(std::min(pieces.size(), kPiecesAtOnce));
    QByteArray* const printed = texts.data();
    bool taken = true;
    for (qsizetype first = 0; taken && first < pieces.size(); first += kPiecesAtOnce) {
        const qsizetype count = std::min(kPiecesAtOnce, pieces.size() - first);
        PoolSpread::spread(count, [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i)
                printed[i] = pieceText(pieces.at(first + i));
        });
        for (qsizetype i = 0; i < count; ++i) {
            taken = taken && take(before.at(first + i)) && take(printed[i]);
            printed[i] = QByteArray();
        }
    }
    return taken && take(pending);
}

}  // namespace

QByteArray ServerConfig::storeText(const StoreForm& form)
{
    QByteArray out;
    storeTextInOrder(form, [&out](QByteArrayView text) {
        out.append(text);
        return true;
    });
    return out;
}

qint64 ServerConfig::storeTextBytes(const StoreForm& form)
{
    qint64 bytes = 0;
    storeTextInOrder(form, [&bytes](QByteArrayView text) {
        bytes += text.size();
        return true;
    });
    return bytes;
}

bool ServerConfig::writeStoreText(const StoreForm& form, QIODevice& file, qint64& offered)
{
    return storeTextInOrder(form, [&file, &offered](QByteArrayView text) {
        offered += text.size();
        return file.write(text.data(), text.size()) == text.size();
    });
}

// ---- reading ----

namespace {

// Where the servers of one group stand in the text.
struct StoredServers {
    qsizetype listBegin = -1;  // the "[" of the list; -1 when the group has no list of servers
    qsizetype listEnd = -1;    // just past its "]"
    QList<std::pair<qsizetype, qsizetype>> spans;
};

// Walks the few outer levels of a store text (root, "items", the groups) and finds each group's list of
// servers. It checks only the shape it walks; whatever it skips is parsed afterwards, so a fault there
// still fails the read. Any doubt gives up, and the plain reading takes over.
class StoreScanner {
public:
    explicit StoreScanner(const QByteArray& text) : p_(text.constData()), begin_(p_), end_(p_ + text.size())
    {
    }

    bool scan(QList<StoredServers>& groups)
    {
        ws();
        if (!eat('{'))
            return false;
        bool items = false;
        if (ws(), eat('}'))
            return atEnd();
        do {
            std::string_view key;
            if (ws(), !readKey(key) || (ws(), !eat(':')))
                return false;
            ws();
            if (key == "items") {
                if (items || !scanGroups(groups))
                    return false;
                items = true;
            } else if (!skipValue()) {
                return false;
            }
            ws();
        } while (eat(','));
        return eat('}') && atEnd();
    }

private:
    bool scanGroups(QList<StoredServers>& groups)
    {
        if (!eat('['))
            return false;
        if (ws(), eat(']'))
            return true;
        do {
            ws();
            if (!scanGroup(groups.emplace_back()))
                return false;
            ws();
        } while (eat(','));
        return eat(']');
    }

    // Every entry of "items" must be a map (the plain reading stops at one that is not).
    bool scanGroup(StoredServers& group)
    {
        if (!eat('{'))
            return false;
        if (ws(), eat('}'))
            return true;
        do {
            std::string_view key;
            if (ws(), !readKey(key) || (ws(), !eat(':')))
                return false;
            ws();
            if (key == "servers" && peek('[')) {
                if (group.listBegin >= 0 || !scanServers(group))
                    return false;
            } else if (key == "servers" && group.listBegin >= 0) {
                return false;
            } else if (!skipValue()) {
                return false;
            }
            ws();
        } while (eat(','));
        return eat('}');
    }

    bool scanServers(StoredServers& group)
    {
        group.listBegin = p_ - begin_;
        ++p_;
        if (ws(), !eat(']')) {
            do {
                ws();
                const char* start = p_;
                if (!skipValue())
                    return false;
                group.spans.append({start - begin_, p_ - start});
                ws();
            } while (eat(','));
            if (!eat(']'))
                return false;
        }
        group.listEnd = p_ - begin_;
        return true;
    }

    // A key without escapes: one with them might spell a known key another way.
    bool readKey(std::string_view& key)
    {
        if (!peek('"'))
            return false;
        const char* start = ++p_;
        while (p_ < end_ && *p_ != '"') {
            if (*p_ == '\\')
                return false;
            ++p_;
        }
        if (p_ >= end_)
            return false;
        key = std::string_view(start, size_t(p_ - start));
        ++p_;
        return true;
    }

    bool skipString()
    {
        for (++p_; p_ < end_; ++p_) {
            if (*p_ == '\\')
                ++p_;
            else if (*p_ == '"')
                return ++p_, true;
        }
        return false;
    }

    // Brackets are only counted: what lies between them is parsed later.
    bool skipValue()
    {
        if (p_ >= end_)
            return false;
        if (*p_ == '"')
            return skipString();
        if (*p_ != '{' && *p_ != '[') {
            const char* start = p_;
            while (p_ < end_ && !std::strchr(",}] \t\r\n", *p_))
                ++p_;
            return p_ > start;
        }
        int depth = 0;
        while (p_ < end_) {
            const char c = *p_;
            if (c == '"') {
                if (!skipString())
                    return false;
                continue;
            }
            ++p_;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return true;
        }
        return false;
    }

    void ws()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    bool peek(char c) const { return p_ < end_ && *p_ == c; }
    bool eat(char c) { return peek(c) ? (++p_, true) : false; }
    bool atEnd() { return ws(), p_ == end_; }

    const char* p_;
    const char* begin_;
    const char* end_;
};

struct ServerJob {
    const QByteArray* text;
    const QList<std::pair<qsizetype, qsizetype>>* spans;
    qsizetype begin;
    qsizetype end;
    QString groupid;
};

// Servers read from one job's spans, with the warnings of those left out; `parsed` is false when a span
// is no JSON at all (so the whole text is none).
struct ServerJobResult {
    QList<std::pair<ProxyConfigPtr, QString>> servers;
    bool parsed = true;
};

ServerJobResult readServerJob(const ServerJob& job)
{
    ServerJobResult result;
    result.servers.reserve(job.end - job.begin);
    QSet<QString> seen;
    for (qsizetype i = job.begin; i < job.end; ++i) {
        const auto [at, size] = (*job.spans)[i];
        const char* start = job.text->constData() + at;
        Json item = Json::parse(start, start + size, nullptr, false);
        if (item.is_discarded()) {
            result.parsed = false;
            return result;
        }
        QString warning;
        ProxyConfigPtr server = ServerConfigGroupItem::readStoredServer(item, job.groupid, &warning);
        if (server)
            server->shareTexts(seen);
        result.servers.append({std::move(server), std::move(warning)});
    }
    return result;
}

constexpr qsizetype kServersPerJob = 2000;

}  // namespace

bool ServerConfig::readStoreText(const QByteArray& content)
{
    QList<StoredServers> stored;
    if (!StoreScanner(content).scan(stored))
        return false;

    // The text without the servers is small; the plain reader reads it, groups and all.
    QByteArray shell;
    shell.reserve(content.size() / 64 + 1024);
    qsizetype from = 0;
    for (const StoredServers& group : stored) {
        if (group.listBegin < 0)
            continue;
        shell.append(content.constData() + from, group.listBegin - from);
        shell.append("[]", 2);
        from = group.listEnd;
    }
    shell.append(content.constData() + from, content.size() - from);
    const Json root = Json::parse(shell.constData(), shell.constData() + shell.size(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return false;
    ServerConfig read;
    if (JsonRecord::guard([&] { read.fromJson(root); }))
        return false;

    // Groups are numbered 1, 2 … in file order; an inserted custom group has 0.
    QList<ServerJob> jobs;
    for (const auto& group : read.items) {
        if (group->index < 1)
            continue;
        const StoredServers& servers = stored[group->index - 1];
        for (qsizetype begin = 0; begin < servers.spans.size(); begin += kServersPerJob)
            jobs.append({&content, &servers.spans, begin,
                         std::min(servers.spans.size(), begin + kServersPerJob), group->groupid});
    }
    QList<ServerJobResult> results(jobs.size());
    ServerJobResult* const result = results.data();
    PoolSpread::spread(jobs.size(), [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            result[i] = readServerJob(jobs.at(i));
    });
    if (std::any_of(results.cbegin(), results.cend(), [](const ServerJobResult& r) { return !r.parsed; }))
        return false;
    qsizetype job = 0;
    for (const auto& group : read.items) {
        if (group->index < 1)
            continue;
        const StoredServers& servers = stored[group->index - 1];
        group->servers.reserve(servers.spans.size());
        for (qsizetype begin = 0; begin < servers.spans.size(); begin += kServersPerJob) {
            for (const auto& [server, warning] : results[job++].servers) {
                if (server)
                    group->servers.append(server);
                else
                    Log::w(warning);
            }
        }
    }
    // The custom group is looked for among the groups already present too, as `fromJson` does.
    if (!read.items.isEmpty() && read.items.first()->index == 0)
        read.items.removeFirst();
    items.append(read.items);
    ensureCustomGroup();
    return true;
}

qint64 StoreSizeRule::serverBytes(const ProxyConfig& server)
{
    return serverBytesOfText(ProxyConfig::storeTextSize(server.storeForm(), kServerIndent));
}

qint64 StoreSizeRule::serverBytesOfText(qsizetype textBytes)
{
    return textBytes + 2 + kServerIndent;
}

int StoreSizeRule::serverIndent()
{
    return kServerIndent;
}
