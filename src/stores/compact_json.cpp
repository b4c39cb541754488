#include "stores/compact_json.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

namespace CompactJson {

QByteArray encode(const Json& value)
{
    return JsonUtils::dump(value, -1);
}

Json decode(const QByteArray& text)
{
    return Json::parse(text.constData(), text.constData() + text.size());
}

namespace {

// The escape of a byte the JSON writer escapes, or null for one it writes as it is. Text made from a
// QString is well-formed UTF-8, so no byte ever needs the writer's replacement.
const char* escapeOf(unsigned char c, char (&buffer)[7])
{
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            break;
    }
    if (c >= 0x20)
        return nullptr;
    static constexpr char kHex[] = "0123456789abcdef";
    buffer[0] = '\\';
    buffer[1] = 'u';
    buffer[2] = '0';
    buffer[3] = '0';
    buffer[4] = kHex[c >> 4];
    buffer[5] = kHex[c & 15];
    buffer[6] = 0;
    return buffer;
}

}  // namespace

void appendString(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    const char* p = utf8.constData();
    const char* const end = p + utf8.size();
    const char* plain = p;
    char buffer[7];
    for (; p < end; ++p) {
        const char* escape = escapeOf((unsigned char)*p, buffer);
        if (!escape)
            continue;
        out.append(plain, p - plain);
        out.append(escape);
        plain = p + 1;
    }
    out.append(plain, end - plain);
    out.append('"');
}

qsizetype stringSize(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    qsizetype size = 2 + utf8.size();
    char buffer[7];
    for (const char c : utf8)
        if (const char* escape = escapeOf((unsigned char)c, buffer))
            size += qsizetype(std::strlen(escape)) - 1;
    return size;
}

void appendString(Measure& out, const QString& text)
{
    out.size += stringSize(text);
}

namespace {

// The position just past the string that starts (with its quote) at `pos`. A quote ends it unless an
// odd run of backslashes stands before it.
size_t stringEnd(std::string_view text, size_t pos)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin + pos + 1;
    while (p < end) {
        const auto* quote = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
        if (!quote)
            break;
        size_t backslashes = 0;
        for (const char* b = quote; b > p && b[-1] == '\\'; --b)
            ++backslashes;
        if (backslashes % 2 == 0)
            return size_t(quote - begin) + 1;
        p = quote + 1;
    }
    return text.size();
}

// The bytes a value scan stops at inside a map or list: the marks that open and close them and strings.
constexpr std::array<bool, 256> kNesting = [] {
    std::array<bool, 256> t{};
    for (const unsigned char c : std::string_view("\"{}[]"))
        t[c] = true;
    return t;
}();

std::string quoted(std::string_view key)
{
    // The keys looked up are the program's own plain ASCII names, which print as they stand.
    const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
    });
    if (plain)
        return '"' + std::string(key) + '"';
    return Json(std::string(key)).dump();
}

// Where the value of the top-level `key` stands, or npos.
std::pair<size_t, size_t> findValue(std::string_view object, std::string_view key)
{
    const std::string q = quoted(key);
    std::pair<size_t, size_t> found{std::string_view::npos, 0};
    forEachEntry(object, [&](const Entry& e) {
        if (e.key != q)
            return true;
        found = {size_t(e.value.data() - object.data()), e.value.size()};
        return false;
    });
    return found;
}

}  // namespace

size_t valueEnd(std::string_view text, size_t pos)
{
    if (pos >= text.size())
        return text.size();
    const char c = text[pos];
    if (c == '"')
        return stringEnd(text, pos);
    if (c == '{' || c == '[') {
        int depth = 0;
        for (size_t i = pos; i < text.size(); ++i) {
            const char d = text[i];
            if (!kNesting[static_cast<unsigned char>(d)])
                continue;
            if (d == '"') {
                i = stringEnd(text, i) - 1;
            } else if (d == '{' || d == '[') {
                ++depth;
            } else if (d == '}' || d == ']') {
                if (--depth == 0)
                    return i + 1;
            }
        }
        return text.size();
    }
    // A number or a literal runs to the next separator.
    size_t i = pos;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']')
        ++i;
    return i;
}

bool contains(const QByteArray& object, std::string_view key)
{
    return findValue(std::string_view(object.constData(), size_t(object.size())), key).first !=
           std::string_view::npos;
}

Json valueOf(const QByteArray& object, std::string_view key)
{
    const auto [pos, size] = findValue(std::string_view(object.constData(), size_t(object.size())), key);
    if (pos == std::string_view::npos)
        return nullptr;
    const char* begin = object.constData() + pos;
    return Json::parse(begin, begin + size);
}

void set(QByteArray& object, std::string_view key, const Json& value)
{
    setEncoded(object, key, encode(value));
}

void set(QByteArray& object, std::string_view key, const QString& text)
{
    QByteArray value;
    appendString(value, text);
    setEncoded(object, key, value);
}

void setEncoded(QByteArray& object, std::string_view key, const QByteArray& text)
{
    const auto [pos, size] = findValue(std::string_view(object.constData(), size_t(object.size())), key);
    if (pos != std::string_view::npos) {
        object.replace(qsizetype(pos), qsizetype(size), text);
        return;
    }
    QByteArray entry = QByteArray::fromStdString(quoted(key)) + ':' + text;
    if (object.size() > 2)
        entry.prepend(',');
    object.insert(object.size() - 1, entry);
}

namespace {

// Writes straight into the buffer's bytes: a store or a configuration of ten thousand servers is a few
// million small pieces, and an append call per piece costs more than its copy.
class RawWriter {
public:
    RawWriter(QByteArray& out, qsizetype expected) : out_(out), at_(out.size())
    {
        out_.resize(at_ + expected);
    }
    ~RawWriter() { out_.resize(at_); }
    RawWriter(const RawWriter&) = delete;
    RawWriter& operator=(const RawWriter&) = delete;

    void append(char c)
    {
        room(1);
        out_.data()[at_++] = c;
    }
    void append(const char* text, qsizetype n)
    {
        room(n);
        std::memcpy(out_.data() + at_, text, size_t(n));
        at_ += n;
    }
    void append(qsizetype n, char c)
    {
        room(n);
        std::memset(out_.data() + at_, c, size_t(n));
        at_ += n;
    }

private:
    void room(qsizetype more)
    {
        if (at_ + more > out_.size())
            out_.resize(std::max(2 * out_.size(), at_ + more));
    }
    QByteArray& out_;
    qsizetype at_;
};

// The bytes the indented writer acts on outside strings; every other byte is copied as it stands.
constexpr std::array<bool, 256> kStructural = [] {
    std::array<bool, 256> t{};
    for (const unsigned char c : std::string_view("\"{}[],:"))
        t[c] = true;
    return t;
}();

template <typename Out>
void writeIndented(Out& out, std::string_view value, int indent)
{
    const char* p = value.data();
    const char* const end = p + value.size();
    // A line feed and its indent in one copy: a configuration of ten thousand outbounds has a few
    // hundred thousand of them.
    static constexpr std::string_view kFeed =
        "\n                                                                ";
    auto newline = [&](int blanks) {
        if (blanks < int(kFeed.size())) {
            out.append(kFeed.data(), qsizetype(blanks) + 1);
            return;
        }
        out.append('\n');
        out.append(blanks, ' ');
    };
    while (p < end) {
        const char c = *p;
        switch (c) {
            case '"': {
                const char* q = p + 1;
                while (q < end && *q != '"')
                    q += *q == '\\' ? 2 : 1;
                q = std::min(q + 1, end);
                out.append(p, qsizetype(q - p));
                p = q;
                continue;
            }
            case '{':
            case '[':
                out.append(c);
                // An empty map or list stays on its line.
                if (p + 1 < end && (p[1] == '}' || p[1] == ']')) {
                    out.append(p[1]);
                    p += 2;
                    continue;
                }
                indent += 2;
                newline(indent);
                break;
            case '}':
            case ']':
                indent -= 2;
                newline(indent);
                out.append(c);
                break;
            case ',':
                out.append(',');
                newline(indent);
                break;
            case ':':
                out.append(": ", 2);
                break;
            default: {
                const char* q = p + 1;
                while (q < end && !kStructural[static_cast<unsigned char>(*q)])
                    ++q;
                out.append(p, qsizetype(q - p));
                p = q;
                continue;
            }
        }
        ++p;
    }
}

}  // namespace

void appendIndented(QByteArray& out, std::string_view value, int indent)
{
    // An indented outbound takes about twice its compact text; the writer grows past that if need be.
    RawWriter raw(out, 2 * qsizetype(value.size()) + 64);
    writeIndented(raw, value, indent);
}

void appendIndented(Measure& out, std::string_view value, int indent)
{
    out.size += indentedSize(value, indent);
}

qsizetype indentedSize(std::string_view value, int indent, void (*topKey)(void*, std::string_view),
                       void* context)
{
    // The text itself, and what the writer adds at each of its marks: a blank after ":", a line feed
    // and the indent after an opening mark and a ",", and before a closing one.
    const char* p = value.data();
    const char* const end = p + value.size();
    qsizetype size = qsizetype(value.size());
    int depth = 0;
    // A string that opens a top-level object's entry is a key.
    bool keyNext = false;
    while (p < end) {
        const char c = *p;
        if (!kStructural[static_cast<unsigned char>(c)]) {
            ++p;
            continue;
        }
        switch (c) {
            case '"': {
                const char* q = p + 1;
                for (;;) {
                    const auto* quote = static_cast<const char*>(std::memchr(q, '"', size_t(end - q)));
                    if (!quote) {
                        q = end;
                        break;
                    }
                    // The writer steps over a backslash and the byte after it.
                    const char* b = quote;
                    while (b > q && b[-1] == '\\')
                        --b;
                    if ((quote - b) % 2 == 0) {
                        q = quote + 1;
                        break;
                    }
                    q = quote + 1;
                }
                if (keyNext && topKey)
                    topKey(context, std::string_view(p, size_t(q - p)));
                keyNext = false;
                p = q;
                continue;
            }
            case '{':
            case '[':
                if (p + 1 < end && (p[1] == '}' || p[1] == ']')) {
                    p += 2;
                    keyNext = false;
                    continue;
                }
                ++depth;
                size += 1 + indent + 2 * depth;
                keyNext = c == '{' && depth == 1;
                break;
            case '}':
            case ']':
                --depth;
                size += 1 + indent + 2 * depth;
                break;
            case ',':
                size += 1 + indent + 2 * depth;
                keyNext = depth == 1 && value.front() == '{';
                break;
            case ':':
                ++size;
                break;
            default:
                break;
        }
        ++p;
    }
    return size;
}

}  // namespace CompactJson
