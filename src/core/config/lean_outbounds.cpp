#include "core/config/lean_outbounds.h"

#include <QAnyStringView>
#include <QUtf8StringView>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/config/singbox_config_builder.h"
#include "foundation/json_whole_number.h"
#include "foundation/pool_spread.h"
#include "stores/compact_json.h"
#include "stores/setting_manager.h"

namespace {

// What the section builders read of a server's outbound: the outbounds section its type, tag, detour
// and flow, the route its type and server host; the TLS settings also its "tls" and "transport" maps.
constexpr std::string_view kReadKeys[] = {"type", "tag", "server", "detour", "flow"};
constexpr std::string_view kTlsKeys[] = {"tls", "transport"};

// The key as the text stands (quoted) without its quotes; keys the compact writer escaped never name
// one of the keys looked for, so the escaped form is kept as it is.
std::string_view bareKey(std::string_view quoted)
{
    return quoted.substr(1, quoted.size() - 2);
}

template <size_t N>
bool among(std::string_view key, const std::string_view (&keys)[N])
{
    for (std::string_view k : keys)
        if (k == key)
            return true;
    return false;
}

// A number with a fraction or an exponent, which the core's decoder may refuse where it wants an
// integer. Outside strings, "." stands only in numbers and "e" after a digit only in an exponent.
bool hasFractionNumber(std::string_view text)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* p = begin; p < end;) {
        const char c = *p;
        if (c == '"') {
            // A string ends at the first quote after it behind an even run of backslashes.
            const char* quote = p + 1;
            for (;;) {
                quote = static_cast<const char*>(std::memchr(quote, '"', size_t(end - quote)));
                if (!quote)
                    return false;
                const char* run = quote;
                while (run > p + 1 && run[-1] == '\\')
                    --run;
                if ((quote - run) % 2 == 0)
                    break;
                ++quote;
            }
            p = quote + 1;
        } else if (c == '.' || ((c == 'e' || c == 'E') && p > begin && p[-1] >= '0' && p[-1] <= '9')) {
            return true;
        } else {
            ++p;
        }
    }
    return false;
}

// A value of the compact text; a plain string without escapes, the most common case, skips the parser.
Json valueOf(std::string_view value)
{
    if (value.size() >= 2 && value.front() == '"' && value.find('\\') == std::string_view::npos)
        return std::string(value.substr(1, value.size() - 2));
    return Json::parse(value.begin(), value.end());
}

std::string_view view(const QByteArray& text)
{
    return std::string_view(text.constData(), size_t(text.size()));
}

// Writes a text of many small pieces into a buffer sized up front: one QByteArray append per piece costs
// more than its copy. `done()` cuts the buffer to what was written.
class PieceWriter {
public:
    PieceWriter(QByteArray& out, qsizetype expected) : out_(out) { out_.resize(expected); }
    void put(char c)
    {
        room(1);
        out_.data()[at_++] = c;
    }
    void put(std::string_view text)
    {
        room(qsizetype(text.size()));
        std::memcpy(out_.data() + at_, text.data(), text.size());
        at_ += qsizetype(text.size());
    }
    qsizetype written() const { return at_; }
    void done() { out_.resize(at_); }

private:
    void room(qsizetype more)
    {
        if (at_ + more > out_.size())
            out_.resize(std::max(2 * out_.size(), at_ + more));
    }
    QByteArray& out_;
    qsizetype at_ = 0;
};

// The key, its colon and its value as they stand in a compact text, in one piece.
std::string_view entryText(const CompactJson::Entry& e)
{
    if (e.value.data() != e.key.data() + e.key.size() + 1)
        return {};
    return std::string_view(e.key.data(), e.key.size() + 1 + e.value.size());
}

void appendEntry(PieceWriter& out, const CompactJson::Entry& e)
{
    if (const std::string_view whole = entryText(e); !whole.empty()) {
        out.put(whole);
        return;
    }
    out.put(e.key);
    out.put(':');
    out.put(e.value);
}

// Text the compact writer copies unchanged: no escapes, nothing beyond ASCII to check.
bool plainAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
    });
}

// Whether the compact writer prints `value` as `text` stands: a plain string, a boolean or an integer
// the builders left as the text holds it. Anything else is printed again.
bool printsAs(const Json& value, std::string_view text)
{
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        if (text.size() != s.size() + 2 || text.front() != '"' || text.back() != '"' ||
            text.compare(1, s.size(), s) != 0)
            return false;
        return plainAscii(s);
    }
    if (value.is_boolean())
        return text == (value.get<bool>() ? "true" : "false");
    if (value.is_number_integer()) {
        const std::string digits = value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                                              : std::to_string(value.get<std::int64_t>());
        return text == digits;
    }
    return false;
}

// Equal and of the same kinds throughout, so both print alike (1 and 1.0 compare equal but print apart).
bool sameJson(const Json& a, const Json& b)
{
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i.key() != j.key() || !sameJson(i.value(), j.value()))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!sameJson(a[i], b[i]))
                return false;
        }
        return true;
    }
    return a == b;
}

// Whether the outbound's text names the record's own tag.
bool holdsOwnTag(const LeanOutbounds::Lean& lean, const ProxyConfig& server)
{
    const auto tag = lean.map.find("tag");
    if (tag == lean.map.end() || !tag->is_string())
        return false;
    const std::string& own = tag->get_ref<const std::string&>();
    return QAnyStringView::equal(QUtf8StringView(own.data(), qsizetype(own.size())), server.tag());
}

}  // namespace

namespace LeanOutbounds {

bool needsTls()
{
    const SettingConfig& s = SettingManager::getConfig();
    return !s.novice && (s.tls.enable_insecure || s.tls.enable_fragment || s.tls.enable_mixed_case_sni ||
                         s.tls.enable_padding);
}

std::optional<Lean> take(ProxyConfig& server, bool withTls)
{
    return take(server, withTls, true);
}

namespace {

// What `take` gives without mending anything.
std::optional<Lean> readLean(const ProxyConfig& server, bool withTls)
{
    QByteArray text = server.rawText();
    if (!text.startsWith('{'))
        return std::nullopt;
    if (hasFractionNumber(view(text))) {
        Json whole = CompactJson::decode(text);
        JsonRecord::makeWholeIntegers(whole);
        text = CompactJson::encode(whole);
    }

    Lean lean{Json::object(), {}};
    // Room for the keys read and the few the builders add, so the map is not moved as it grows.
    lean.map.get_ref<Json::object_t&>().reserve(std::size(kReadKeys) + std::size(kTlsKeys) + 2);
    // The entries kept are some of the text's, so the text's size is room enough.
    PieceWriter out(lean.text, text.size());
    out.put('{');
    CompactJson::forEachEntry(view(text), [&](const CompactJson::Entry& e) {
        const std::string_view key = bareKey(e.key);
        if (SingboxConfigBuilder::isBookkeepingKey(key))
            return;
        if (out.written() > 1)
            out.put(',');
        appendEntry(out, e);
        if (among(key, kReadKeys) || (withTls && among(key, kTlsKeys)))
            lean.map[std::string(key)] = valueOf(e.value);
    });
    out.put('}');
    out.done();

    return lean;
}

}  // namespace

std::optional<Lean> take(ProxyConfig& server, bool withTls, bool mendTag)
{
    std::optional<Lean> lean = readLean(server, withTls);
    if (lean && mendTag && !holdsOwnTag(*lean, server)) {
        // Mended in the record first, then read again as the record now holds it.
        server.setTag(server.tag());
        return readLean(server, withTls);
    }
    return lean;
}

std::vector<std::optional<Lean>> takeAll(const QList<ProxyConfigPtr>& servers, bool withTls)
{
    std::vector<std::optional<Lean>> leans(size_t(servers.size()));
    // Servers are only read on the pool. A drifted tag is mended afterwards on this thread, as `take`
    // mends it, and a text the pool could not read is read there again, to fail as `take` fails.
    std::vector<char> again(size_t(servers.size()), 0);
    PoolSpread::spread(servers.size(), [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const ProxyConfig& server = *servers[i];
            auto& lean = leans[size_t(i)];
            try {
                lean = readLean(server, withTls);
                again[size_t(i)] = lean && !holdsOwnTag(*lean, server);
            } catch (...) {
                again[size_t(i)] = 1;
            }
        }
    });
    for (qsizetype i = 0; i < servers.size(); ++i) {
        if (again[size_t(i)])
            leans[size_t(i)] = take(*servers[i], withTls, true);
    }
    return leans;
}

QByteArray finished(QByteArray text, const Json& map)
{
    return Finisher().finished(std::move(text), map);
}

const QByteArray& Finisher::encoded(const std::string& key, const Json& value)
{
    for (Printed& p : last_) {
        if (p.key == key) {
            if (!sameJson(p.value, value)) {
                p.value = value;
                p.text = CompactJson::encode(value);
            }
            return p.text;
        }
    }
    last_.push_back({key, value, CompactJson::encode(value)});
    return last_.back().text;
}

QByteArray Finisher::finished(QByteArray text, const Json& map)
{
    QByteArray finishedText;
    finish(finishedText, text, map);
    return finishedText;
}

void Finisher::finish(QByteArray& into, const QByteArray& text, const Json& map)
{
    // One pass over the entries: a key of the map takes its value from the map, in its place; keys the
    // builders added follow in the order they were added. A value the builders left alone prints as the
    // text already holds it.
    PieceWriter out(into, text.size() + 160);
    out.put('{');
    // A server's map holds a handful of keys: their marks stay off the heap.
    constexpr size_t kFew = 16;
    bool fewPlaced[kFew] = {};
    std::unique_ptr<bool[]> manyPlaced;
    if (map.size() > kFew)
        manyPlaced = std::make_unique<bool[]>(map.size());
    bool* const placed = manyPlaced ? manyPlaced.get() : fewPlaced;
    auto separate = [&] {
        if (out.written() > 1)
            out.put(',');
    };
    CompactJson::forEachEntry(view(text), [&](const CompactJson::Entry& e) {
        separate();
        const std::string_view key = bareKey(e.key);
        size_t index = 0;
        for (auto it = map.begin(); it != map.end(); ++it, ++index) {
            if (!placed[index] && it.key() == key) {
                placed[index] = true;
                if (printsAs(it.value(), e.value)) {
                    appendEntry(out, e);
                } else {
                    out.put(e.key);
                    out.put(':');
                    out.put(view(encoded(it.key(), it.value())));
                }
                return;
            }
        }
        appendEntry(out, e);
    });
    size_t index = 0;
    for (auto it = map.begin(); it != map.end(); ++it, ++index) {
        if (placed[index])
            continue;
        separate();
        // The builders add keys of plain ASCII, which print as they stand.
        if (plainAscii(it.key())) {
            out.put('"');
            out.put(it.key());
            out.put('"');
        } else {
            out.put(view(CompactJson::encode(Json(it.key()))));
        }
        out.put(':');
        out.put(view(encoded(it.key(), it.value())));
    }
    out.put('}');
    out.done();
}

void finishAll(QList<QByteArray>& texts, Json& outbounds)
{
    // Each run prints its own servers with its own reuse of values; a value printed once or printed
    // again gives the same bytes, so the runs' cuts do not show in the result.
    // Taken once here: each thread then touches only its own entries, never the lists themselves.
    QByteArray* const textAt = texts.data();
    Json::array_t& maps = outbounds.get_ref<Json::array_t&>();
    PoolSpread::spread(texts.size(), [&](qsizetype from, qsizetype to) {
        Finisher finisher;
        // The finished compact text is only a step to the entry: one buffer serves the whole run.
        QByteArray text;
        for (qsizetype i = from; i < to; ++i) {
            Json& map = maps[size_t(i)];
            finisher.finish(text, textAt[i], map);
            QByteArray entry;
            // An outbound printed with its indents takes about twice its compact text.
            entry.reserve(2 * text.size() + 80);
            entry.append("    ", 4);
            CompactJson::appendIndented(entry, view(text), 4);
            textAt[i] = std::move(entry);
            // The map has done its part; its place in the list is the placeholder `print` looks for.
            map = "";
        }
    });
}

QByteArray print(const Json& document, const QList<QByteArray>& entries)
{
    if (entries.isEmpty())
        return JsonUtils::dump(document, 2);
    // Printed as `JsonUtils::dump` does, without its copy of the whole text.
    const std::string printedText = document.dump(2, ' ', false, Json::error_handler_t::replace);
    const auto printed = [&] { return QByteArray(printedText.data(), qsizetype(printedText.size())); };
    // A top-level key is the only one at two blanks; the placeholders are the list's first lines.
    static constexpr std::string_view kList = "\n  \"outbounds\": [\n";
    static constexpr std::string_view kPlaceholder = "    \"\"";
    const std::string_view all = printedText;
    const size_t listStart = all.find(kList);
    if (listStart == std::string_view::npos)
        return printed();
    size_t pos = listStart + kList.size();

    qsizetype entryBytes = 0;
    for (const QByteArray& entry : entries)
        entryBytes += entry.size();
    QByteArray out;
    out.reserve(qsizetype(printedText.size()) + entryBytes);
    out.append(printedText.data(), qsizetype(pos));
    for (const QByteArray& entry : entries) {
        if (all.compare(pos, kPlaceholder.size(), kPlaceholder) != 0)
            return printed();  // not the document this was asked for; never reached by the build
        pos += kPlaceholder.size();
        out.append(entry);
        // The separator after the entry: ",\n" before the next one, "\n" before the list's end.
        const size_t lineEnd = all.find('\n', pos);
        if (lineEnd == std::string_view::npos)
            return printed();
        out.append(printedText.data() + pos, qsizetype(lineEnd + 1 - pos));
        pos = lineEnd + 1;
    }
    out.append(printedText.data() + pos, qsizetype(printedText.size() - pos));
    return out;
}

}  // namespace LeanOutbounds
