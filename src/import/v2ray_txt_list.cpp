// The share-link list: base64 or plain content cut into lines, each line handed to the parser of its
// scheme word, and every entry that comes out converted into a server of the profile.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <vector>

#include "foundation/fnv1a.h"
#include "import/clash_to_singbox.h"
#include "import/clash_to_singbox_import.h"
#include "import/import_size_budget.h"
#include "import/singbox_json.h"
#include "import/v2ray_txt_utils.h"
#include "stores/compact_json.h"
#include "stores/server_config.h"
#include "stores/store_size_rule.h"

namespace {

const QString& v2rayListMarker()
{
    static const QString marker = QStringLiteral("://");
    return marker;
}

// Everything one list import works on. It lives in the frame of `_convertProxy`, so every line's work
// may hold a reference to it.
struct V2RayListState {
    ServerConfigGroupItem& profile;
    TransExceptionAndUnsupport& problems;
    bool userEntered = false;
    TagGen tags;
    ReturnResult<bool> result;
    ImportSizeBudget budget;
};

// Lines read as one piece of work at most: the outcomes of a whole list of hundreds of thousands of
// lines would be held at once, and a list whose servers pass the store's cap would be read to its end
// before the size rule refuses it.
constexpr qsizetype kV2RayLinesPerPiece = 8192;

// What one line gave before it joins the profile. Lines are read apart from each other (on several
// threads for a large list) and joined in line order, so the profile, the tags and the problem lists come
// out as if each line had been read and added in turn.
struct V2RayLineOutcome {
    // The line's own problem entries, when it was read apart.
    TransExceptionAndUnsupport problems;
    // Its server, of the profile's group, its tag still the entry's name.
    ProxyConfigPtr server;
    // What a save writes for the server with that tag, measured where the server was made: the list's
    // own thread only adds it up.
    qint64 serverBytes = 0;
    bool formatMatched = false;
    // The line depends on the servers before it (a "ulink" line adds to the profile itself, an unnamed
    // entry is named after the count of servers): it is read again when its turn comes.
    bool inTurn = false;
    // The line's parser may wait for the network: it was not read apart, it is read in its turn on the
    // import's own thread.
    bool waits = false;
    // A parser that did not finish at once although it should not wait for anything; awaited before
    // the line joins, since it still writes into this outcome.
    std::optional<QCoro::Task<void>> unfinished;
};

QString v2rayExceptionText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

// A "ulink" line: sing-box outbounds carried as base64 JSON in the "content" value.
void v2rayImportUlink(V2RayListState& state, const QString& item, const std::optional<Uri>& uri)
{
    if (!uri) {
        state.problems.addUnsupport(item, QStringLiteral("parse uri failed"));
        return;
    }
    const auto content = V2RayTxtUtils::queryValue(uri, QStringLiteral("content"));
    if (!content) {
        state.problems.addUnsupport(item, QStringLiteral("content is not found"));
        return;
    }
    try {
        const auto decoded = V2RayTxtUtils::base64Text(*content);
        if (!decoded)
            throw std::runtime_error("not base64");
        std::optional<Json> outbounds = JsonUtils::parse(*decoded);
        if (!outbounds)
            throw std::runtime_error("not JSON");
        if (!outbounds->is_array())
            return;
        // The list's own tags and no filter: the list filters once at its end, and a line that went
        // over the servers before it would make a long list of these lines quadratic.
        QList<ServerDiversionGroupRuleSetItem> ruleSets;
        ProfileImportContext context{state.profile, ruleSets, nullptr, state.problems};
        QSet<QString> directTags;
        QSet<QString> blockTags;
        const qsizetype before = state.profile.servers.size();
        SingboxJsonUtils::appendOutbounds(*outbounds, context, state.tags, directTags, blockTags);
        for (qsizetype i = before; i < state.profile.servers.size(); ++i)
            state.budget.take(*state.profile.servers.at(i));
    } catch (...) {
        state.problems.addUnsupport(item, QStringLiteral("base64 decode exception"));
    }
}

// The entry a parser filled, made into a server of the group `groupid`. `serverCount` names an unnamed
// entry; without it such an entry is left for its turn.
void v2rayMakeServer(V2RayLineOutcome& out, TransExceptionAndUnsupport& problems, const QString& item,
                     ClashYamlOubboundOptions& entry, const QString& groupid,
                     std::optional<qsizetype> serverCount)
{
    entry.name = entry.name.trimmed();
    if (entry.name.isEmpty()) {
        if (!serverCount) {
            out.inTurn = true;
            return;
        }
        entry.name = QStringLiteral("no name:") + QString::number(*serverCount);
    }
    SingboxOutboundOptions outbound;
    if (const auto error = ClashToSingbox::convertForImport(entry, outbound)) {
        problems.addUnsupport(item, error->message, entry.name);
        return;
    }
    if (const std::optional<QString> note = ClashToSingbox::keyFileLeftOut(entry))
        problems.addKeptNote(item, *note, entry.name);
    const CompactObject::Spare printed;
    outbound.printJson(*printed);
    qsizetype textBytes = 0;
    out.server = ProxyConfig::ofMadeText(*printed, groupid, outbound.type, outbound.tag, outbound.attach,
                                         outbound.server, &textBytes, StoreSizeRule::serverIndent());
    out.serverBytes = StoreSizeRule::serverBytesOfText(textBytes);
}

// How one line is read: apart (no `serverCount`, problems into the outcome) or in its turn.
struct V2RayLineRead {
    // The profile's, which outlives every line: a copy per line would have every thread count
    // references on the same text.
    const QString* groupid = nullptr;
    bool userEntered = false;
    std::optional<qsizetype> serverCount;
};

// One prepared line, from the comment test to its server. A coroutine only because a parser may be one
// that waits; the parsers of most schemes never do, and then this finishes at once. `problems` is the
// outcome's own list or, in its turn, the import's.
QCoro::Task<void> v2rayReadLine(V2RayLineOutcome& out, TransExceptionAndUnsupport& problems, QString line,
                                V2RayLineRead how)
{
    if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(QLatin1String("//")))
        co_return;
    if (line.contains(u'`'))
        line.remove(u'`');
    const QString item = line;
    const qsizetype marker = V2RayTxtUtils::indexOf(item, v2rayListMarker());
    if (marker <= 0) {
        problems.addUnsupport(item, QStringLiteral("invalid scheme"));
        co_return;
    }
    std::exception_ptr failure;
    try {
        V2RayLink link;
        link.item = item;
        link.scheme = item.left(marker);
        if (link.scheme == QLatin1String("ulink")) {
            out.inTurn = true;
            co_return;
        }
        const V2RayTxtUtils::Parser parser = V2RayTxtUtils::parserFor(link.scheme);
        if (!parser) {
            problems.addUnsupport(item, QStringLiteral("unsupport scheme: ") + link.scheme);
            co_return;
        }
        link.rest = item.mid(marker + v2rayListMarker().size()).trimmed();
        link.uri = UriUtils::parseUrlFixIPV6(item);
        link.userEntered = how.userEntered;
        out.formatMatched = true;
        // On the heap: the entry is large and this frame is made once per line.
        auto entry = std::make_unique<ClashYamlOubboundOptions>();
        // Named before the await: GCC 12 destroys a temporary of an awaited expression twice.
        QCoro::Task<bool> parsing = parser(std::move(link), *entry, problems);
        const bool keep = co_await parsing;
        if (keep)
            v2rayMakeServer(out, problems, item, *entry, *how.groupid, how.serverCount);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        problems.addException(item, v2rayExceptionText(failure));
}

// A ulink line in its turn; the parse of its link is the whole of its reading.
void v2rayUlinkLine(V2RayListState& state, QString line)
{
    line.remove(u'`');
    try {
        v2rayImportUlink(state, line, UriUtils::parseUrlFixIPV6(line));
    } catch (...) {
        state.problems.addException(line, v2rayExceptionText(std::current_exception()));
    }
}

// A line's outcome added to the profile, in line order.
void v2rayJoinLine(V2RayListState& state, V2RayLineOutcome& out)
{
    state.problems.exceptions.append(std::move(out.problems.exceptions));
    state.problems.unsupports.append(std::move(out.problems.unsupports));
    if (out.formatMatched)
        state.result.formatMatched = true;
    if (out.server) {
        const QString made = out.server->tag();
        ClashToSingboxImport::appendMade(state.profile, state.tags, out.server);
        // A tag made free differs only in the one text it is printed as.
        if (out.server->tag() != made)
            out.serverBytes += CompactJson::stringSize(out.server->tag()) - CompactJson::stringSize(made);
        state.budget.take(out.serverBytes);
    }
}

// One line read and added in its turn. A parser that waits (for the network) is awaited.
QCoro::Task<void> v2rayLineInTurn(V2RayListState& state, QString line)
{
    V2RayLineOutcome out;
    const V2RayLineRead how{&state.profile.groupid, state.userEntered, state.profile.servers.size()};
    QCoro::Task<void> reading = v2rayReadLine(out, state.problems, line, how);
    co_await reading;
    if (out.inTurn)
        v2rayUlinkLine(state, line);
    else
        v2rayJoinLine(state, out);
}

// Lines whose parser may wait for the network, so they run on the event loop, one after the other.
bool v2rayLineMayWait(const QString& line)
{
    // Without the backticks the line starts with "warp://"; nearly every line differs at its first
    // letter, so that is asked before the whole line is searched.
    static constexpr char16_t kWarp[] = u"warp://";
    qsizetype matched = 0;
    for (const QChar c : line) {
        if (c == u'`')
            continue;
        if (c != QChar(kWarp[matched]))
            return false;
        if (++matched == qsizetype(std::size(kWarp)) - 1)
            break;
    }
    return matched == qsizetype(std::size(kWarp)) - 1 && V2RayTxtUtils::indexOf(line, u"warp") >= 0;
}

// Reads every line of a piece whose parser never waits, apart from the others: on several threads for a
// large list. Only the outcomes are written; a line that may wait is marked for its turn.
void v2rayReadPiece(const V2RayListState& state, const QStringList& lines,
                    std::vector<V2RayLineOutcome>& outcomes, qsizetype size)
{
    const V2RayLineRead how{&state.profile.groupid, state.userEntered, std::nullopt};
    ProfileImportWork::spread(size, qsizetype(outcomes.size()), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            V2RayLineOutcome& out = outcomes[size_t(i)];
            const QString& line = lines.at(i);
            if (v2rayLineMayWait(line)) {
                out.waits = true;
                continue;
            }
            QCoro::Task<void> reading = v2rayReadLine(out, out.problems, line, how);
            if (!reading.isReady())
                out.unfinished.emplace(std::move(reading));
        }
    });
}

// The decimal text naming an unnamed piece of a WARP chain; the same piece always gets the same name.
QString v2rayPieceName(const QString& piece)
{
    return QString::number(Fnv1a::hash64(piece.toUtf8()));
}

// The query of `uri` with `key` set to `value`: in place when the key is there, otherwise last.
QString v2rayWithQueryValue(const Uri& uri, const QString& key, const QString& value)
{
    UriQueryItems items = uri.queryItems();
    bool replaced = false;
    for (auto& [k, v] : items) {
        if (k == key) {
            v = value;
            replaced = true;
        }
    }
    if (!replaced)
        items.append({key, value});
    return uri.withQueryItems(items).toString();
}

void v2rayPrepareWarpChain(const QString& line, QStringList& out)
{
    const QStringList pieces = line.split(QStringLiteral("&&detour="));
    if (pieces.size() == 1) {
        out.append(line);
        return;
    }
    QString previousName;
    for (QString piece : pieces) {
        std::optional<Uri> uri = UriUtils::parseUrlFixIPV6(piece);
        if (!uri)
            continue;
        if (uri->fragment().isEmpty()) {
            piece += u'#' + v2rayPieceName(piece);
            uri = UriUtils::parseUrlFixIPV6(piece);
            if (!uri)
                continue;
        }
        if (!previousName.isEmpty())
            piece = v2rayWithQueryValue(*uri, QStringLiteral("detour"), previousName);
        out.append(piece);
        previousName = V2RayTxtUtils::nameFromFragment(*uri);
    }
}

// "host:443,20000-30000?…": the ranges after the first port go into "ports". The list ends at the
// first "?" and, when a path follows the authority, at its "/".
QString v2rayPrepareHysteriaPorts(const QString& line)
{
    const qsizetype query = line.indexOf(u'?');
    if (query <= 0)
        return line;
    QString head = line.left(query);
    const qsizetype authority = head.indexOf(v2rayListMarker());
    const qsizetype slash = head.indexOf(u'/', authority < 0 ? 0 : authority + v2rayListMarker().size());
    if (authority >= 0 && slash >= 0)
        head.truncate(slash);
    const qsizetype colon = head.lastIndexOf(u':');
    if (colon <= 0)
        return line;
    const QString fromColon = head.mid(colon);
    const qsizetype comma = fromColon.indexOf(u',');
    if (comma <= 0)
        return line;
    const QString ports = fromColon.mid(comma);
    if (!ports.contains(u'-'))
        return line;
    QString stripped = line;
    stripped.remove(ports);
    const std::optional<Uri> uri = UriUtils::parseUrlFixIPV6(stripped);
    if (!uri)
        return line;
    return v2rayWithQueryValue(*uri, QStringLiteral("ports"), ports.mid(1));
}

// A list framed by "|": a piece that does not start a link belongs to the one before it, so a
// single link whose name holds " | " stays whole.
QStringList v2raySplitAtBars(const QString& text)
{
    QStringList entries;
    for (const QString& piece : text.split(u'|')) {
        if (entries.isEmpty() || V2RayTxtUtils::startsWithScheme(piece))
            entries.append(piece);
        else
            entries.last() += u'|' + piece;
    }
    return entries;
}

// The lines of a framed list, cut off one at a time as the import comes to them: a body of a million
// short links split up front would lie in memory twice, each line with a text of its own.
class V2RayLineSource {
public:
    V2RayLineSource() = default;

    // Lines already cut (and, with `prepared`, already prepared).
    static V2RayLineSource ofLines(QStringList lines, bool prepared)
    {
        V2RayLineSource source;
        source.size_ = 0;
        for (const QString& line : lines)
            source.size_ += line.size();
        source.lines_ = std::move(lines);
        source.prepared_ = prepared;
        source.done_ = source.lines_.isEmpty();
        return source;
    }

    // The framed text cut at the one line separator it uses.
    static V2RayLineSource ofText(QString text)
    {
        static const QString separators[] = {QStringLiteral("\\r\\n"), QStringLiteral("\\n"),
                                             QStringLiteral("\n"), QStringLiteral("\r")};
        for (const QString& separator : separators) {
            if (V2RayTxtUtils::indexOf(text, separator) >= 0) {
                V2RayLineSource source;
                source.size_ = text.size();
                source.text_ = std::move(text);
                source.separator_ = separator;
                return source;
            }
        }
        if (text.contains(u'|'))
            return ofLines(v2raySplitAtBars(text), false);
        return ofLines({text}, false);
    }

    bool atEnd() const { return done_; }
    // UTF-16 units of the whole list.
    qsizetype size() const { return size_; }
    bool prepared() const { return prepared_; }

    QString next()
    {
        if (separator_.isEmpty()) {
            QString line = std::move(lines_[at_]);
            done_ = ++at_ >= lines_.size();
            return line;
        }
        const qsizetype end = V2RayTxtUtils::indexOf(text_, separator_, at_);
        if (end < 0) {
            done_ = true;
            return text_.mid(at_);
        }
        QString line = text_.mid(at_, end - at_);
        at_ = end + separator_.size();
        return line;
    }

private:
    QString text_;
    QString separator_;
    QStringList lines_;
    qsizetype at_ = 0;
    qsizetype size_ = 0;
    bool prepared_ = false;
    bool done_ = false;
};

// The text inside the code block of a web page; the content itself otherwise.
QString v2rayCodeBlock(const QString& content)
{
    static const QString fence = QStringLiteral("```");
    const qsizetype html = V2RayTxtUtils::indexOf(content, u"<html>");
    if (html >= 0) {
        const qsizetype htmlEnd = content.indexOf(QLatin1String("</html>"));
        const qsizetype first = content.indexOf(fence);
        const qsizetype last = content.lastIndexOf(fence);
        if (htmlEnd > html && first > html && last > first && last < htmlEnd)
            return content.mid(first + fence.size(), last - first - fence.size());
    }
    return content;
}

// One line as the parsers get it, appended to `out`: a blank or scheme-less line gives nothing, a WARP
// chain one line per piece.
void v2rayPrepareLine(const QString& raw, QStringList& out)
{
    const QString line = raw.trimmed();
    const qsizetype marker = V2RayTxtUtils::indexOf(line, v2rayListMarker());
    if (marker <= 0)
        return;
    const QStringView scheme = QStringView(line).left(marker);
    if (scheme == QLatin1String("warp"))
        v2rayPrepareWarpChain(line, out);
    else if (scheme == QLatin1String("hysteria") || scheme == QLatin1String("hysteria2"))
        out.append(v2rayPrepareHysteriaPorts(line));
    else
        out.append(line);
}

// The next lines of `source`, prepared, as one piece of work.
QStringList v2rayTakePiece(V2RayLineSource& source, qsizetype count)
{
    QStringList piece;
    while (piece.size() < count && !source.atEnd()) {
        if (source.prepared())
            piece.append(source.next());
        else
            v2rayPrepareLine(source.next(), piece);
    }
    return piece;
}

struct V2RayListLines {
    V2RayLineSource lines;
    std::optional<ReturnResultError> error;
};

// Framing, the pure part before any parser runs.
V2RayListLines v2rayFrameList(const QString& content)
{
    V2RayListLines out;
    QString text = v2rayCodeBlock(content);
    // No separator holds a part of the marker, so a line that holds it is a line of the text that does.
    if (V2RayTxtUtils::indexOf(text, v2rayListMarker()) < 0) {
        out.error = ReturnResultError{QStringLiteral("v2ray unsupport format: [://] was not found")};
        return out;
    }
    out.lines = V2RayLineSource::ofText(std::move(text));
    return out;
}

}  // namespace

QStringList V2RayTxtUtils::splitLines(const QString& content)
{
    V2RayLineSource source = V2RayLineSource::ofText(v2rayCodeBlock(content));
    QStringList lines;
    while (!source.atEnd())
        lines.append(source.next());
    return lines;
}

bool V2RayTxtUtils::startsWithScheme(const QString& piece)
{
    const QString text = piece.trimmed();
    const qsizetype marker = V2RayTxtUtils::indexOf(text, v2rayListMarker());
    if (marker <= 0 || !text.front().isLetter())
        return false;
    for (qsizetype i = 0; i < marker; ++i) {
        const QChar c = text.at(i);
        const bool ascii = c.unicode() < 128 && c.isLetterOrNumber();
        if (!ascii && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    return true;
}

QStringList V2RayTxtUtils::prepareLines(const QStringList& lines)
{
    QStringList prepared;
    prepared.reserve(lines.size());
    for (const QString& raw : lines)
        v2rayPrepareLine(raw, prepared);
    return prepared;
}

QCoro::Task<ReturnResult<bool>> V2RayTxtUtils::tryConvert(QString content, ServerConfigGroupItem& profile,
                                                          TransExceptionAndUnsupport& problems,
                                                          bool userEntered)
{
    const auto decode = [&content] { return base64Text(content); };
    const std::optional<QString> decoded = co_await ProfileImportWork::run(content.size(), decode);
    const QString text = decoded ? *decoded : content;
    ReturnResult<bool> answer = co_await tryConvertWithoutBase64(text, profile, problems, userEntered);
    if (!answer.formatMatched)
        answer.formatMatched = decoded.has_value();
    co_return answer;
}

namespace {

// The lines of one piece of a list and what reading them apart gave.
struct V2RayPiece {
    QStringList lines;
    std::vector<V2RayLineOutcome> outcomes;
};

// The next piece of `source` cut, prepared and read apart: pure work, which runs on the pool while the
// import's thread joins the piece before it.
void v2rayTakeAndRead(const V2RayListState& state, V2RayLineSource& source, V2RayPiece& piece,
                      qsizetype listSize)
{
    piece.lines = v2rayTakePiece(source, kV2RayLinesPerPiece);
    piece.outcomes = std::vector<V2RayLineOutcome>(size_t(piece.lines.size()));
    v2rayReadPiece(state, piece.lines, piece.outcomes, listSize);
}

// A piece's lines added to the profile in line order; a line that may wait, or that depends on the
// servers before it, is read in its turn. The size rule is asked where a run of lines read apart starts
// and before every line that may wait. False when it refused the list.
QCoro::Task<bool> v2rayJoinPiece(V2RayListState& state, V2RayPiece& piece)
{
    for (size_t i = 0; i < piece.outcomes.size(); ++i) {
        V2RayLineOutcome& out = piece.outcomes[i];
        if ((i == 0 || piece.outcomes[i - 1].waits || out.waits) && state.budget.passed()) {
            state.result.error = ReturnResultError{state.budget.refusal()};
            co_return false;
        }
        if (out.unfinished)
            co_await *out.unfinished;
        if (!out.waits && !out.inTurn) {
            v2rayJoinLine(state, out);
            continue;
        }
        // A line that depends on the servers before it never waits, so this finishes at once for it.
        QCoro::Task<void> line = v2rayLineInTurn(state, piece.lines.at(qsizetype(i)));
        co_await line;
    }
    co_return true;
}

// Every line of `source` read, piece by piece, and its servers added in line order. While one piece is
// joined on this thread, the next is already being read on the pool.
QCoro::Task<ReturnResult<bool>> v2rayConvertLines(V2RayLineSource source, ServerConfigGroupItem& profile,
                                                  TransExceptionAndUnsupport& problems, bool userEntered)
{
    V2RayListState state{profile, problems, userEntered, ClashToSingboxImport::tagGenOf(profile), {}, {}};
    // A large list goes to the workers piece by piece however short its lines are.
    const qsizetype listSize = source.size();
    // A piece comes out empty only once the source is: every piece but the last is full.
    const auto read = [&state, &source, listSize]() -> std::optional<V2RayPiece> {
        if (source.atEnd())
            return std::nullopt;
        V2RayPiece piece;
        v2rayTakeAndRead(state, source, piece, listSize);
        if (piece.lines.isEmpty())
            return std::nullopt;
        return piece;
    };
    const auto join = [&state](V2RayPiece& piece) { return v2rayJoinPiece(state, piece); };
    QCoro::Task<void> pipeline = ProfileImportWork::spreadInOrderAwaited<V2RayPiece>(listSize, read, join);
    co_await pipeline;
    // A piece the size rule refused stopped the pipeline with the refusal as the answer.
    if (state.result.error)
        co_return state.result;
    if (state.budget.passed()) {
        state.result.error = ReturnResultError{state.budget.refusal()};
        co_return state.result;
    }
    state.profile.filterServers();
    if (state.profile.servers.isEmpty())
        state.result.error = ReturnResultError{QStringLiteral("v2ray: No server available")};
    co_return state.result;
}

}  // namespace

QCoro::Task<ReturnResult<bool>> V2RayTxtUtils::tryConvertWithoutBase64(QString content,
                                                                       ServerConfigGroupItem& profile,
                                                                       TransExceptionAndUnsupport& problems,
                                                                       bool userEntered)
{
    const auto frame = [&content] { return v2rayFrameList(content); };
    V2RayListLines framed = co_await ProfileImportWork::run(content.size(), frame);
    if (framed.error) {
        ReturnResult<bool> answer;
        answer.error = framed.error;
        co_return answer;
    }
    // The framed text shares the content's: only the lines of the piece being read are copied out.
    content = QString();
    QCoro::Task<ReturnResult<bool>> converting =
        v2rayConvertLines(std::move(framed.lines), profile, problems, userEntered);
    co_return co_await converting;
}

QCoro::Task<ReturnResult<bool>> V2RayTxtUtils::_convertProxy(QStringList lines,
                                                             ServerConfigGroupItem& profile,
                                                             TransExceptionAndUnsupport& problems,
                                                             bool userEntered)
{
    QCoro::Task<ReturnResult<bool>> converting =
        v2rayConvertLines(V2RayLineSource::ofLines(std::move(lines), true), profile, problems, userEntered);
    co_return co_await converting;
}

QCoro::Task<ReturnResult<bool>> V2RayTxtImporter::tryConvert(QString content, ProfileImportContext context)
{
    co_return co_await V2RayTxtUtils::tryConvert(content, context.profile, context.problems,
                                                 context.userEntered);
}
