#include "foundation/compact_object.h"

#include <QByteArray>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "foundation/json_utils.h"

namespace {

void appendEscaped(std::string& out, std::string_view utf8)
{
    out.push_back('"');
    const char* p = utf8.data();
    const char* const end = p + utf8.size();
    const char* plain = p;
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(plain, size_t(p - plain));
        plain = p + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(escape, 6);
                break;
            }
        }
    }
    out.append(plain, size_t(end - plain));
    out.push_back('"');
}

}  // namespace

std::string& CompactObject::value(std::string_view key)
{
    close();
    const bool plain = printsAsItStands(key);
    Entry* entry = find(key, plain);
    if (!entry) {
        // The key may not outlive the call: it is copied, as printed (only a key of other bytes than
        // plain ASCII is printed otherwise), without its quotes.
        const size_t at = keys_.size();
        if (plain) {
            keys_.append(key);
            if (!key.empty())
                keyBits_ |= keyBit(key);
        } else {
            appendText(keys_, key);
            keys_.pop_back();
            keys_.erase(at, 1);
        }
        entries_.push_back(Entry{nullptr, at, keys_.size() - at, 0, 0});
        entry = &entries_.back();
    }
    return open(entry);
}

std::string& CompactObject::plainValue(std::string_view key)
{
    close();
    Entry* entry = find(key, true);
    return open(entry ? entry : addPlain(key));
}

std::string& CompactObject::newPlainValue(std::string_view key)
{
    close();
    Q_ASSERT(!find(key, true));
    return open(addPlain(key));
}

CompactObject::Entry* CompactObject::addPlain(std::string_view key)
{
    if (!key.empty())
        keyBits_ |= keyBit(key);
    entries_.push_back(Entry{key.data(), 0, key.size(), 0, 0});
    return &entries_.back();
}

void CompactObject::erase(std::string_view key)
{
    close();
    if (Entry* entry = find(key))
        entries_.erase(entries_.begin() + (entry - entries_.data()));
}

std::string_view CompactObject::valueOf(std::string_view key) const
{
    auto* self = const_cast<CompactObject*>(this);
    self->close();
    if (const Entry* e = self->find(key))
        return std::string_view(text_).substr(e->begin, e->end - e->begin);
    return {};
}

void CompactObject::close()
{
    if (open_ == kNone)
        return;
    entries_[open_].end = text_.size();
    open_ = kNone;
}

CompactObject::Entry* CompactObject::find(std::string_view key)
{
    return find(key, printsAsItStands(key));
}

CompactObject::Entry* CompactObject::find(std::string_view key, bool plain)
{
    // Keys are compared as they are printed; the keys of the records print as they stand.
    std::string printed;
    if (plain) {
        // A plain key is only ever equal to a plain key, and those set their bit.
        if (!key.empty() && !(keyBits_ & keyBit(key)))
            return nullptr;
    } else {
        appendText(printed, key);
        key = std::string_view(printed).substr(1, printed.size() - 2);
    }
    for (Entry& e : entries_)
        if (e.keySize == key.size() && std::memcmp(keyOf(e), key.data(), key.size()) == 0)
            return &e;
    return nullptr;
}

void CompactObject::setShape(const Shape& shape)
{
    if (open_ == kNone)
        return;
    entries_[open_].shape = shape;
    entries_[open_].shaped = true;
}

CompactObject::Shape CompactObject::shapeOf(size_t entries, bool keyed, const Shape& itemsTogether)
{
    // Each item moves to a line of its own, two blanks further in (and an object's key takes a blank
    // after its colon); the closing bracket takes a line at the object's own indent.
    if (entries == 0)
        return {};
    return {entries * (keyed ? 4 : 3) + itemsTogether.extra + 2 * itemsTogether.lines + 1,
            entries + itemsTogether.lines + 1};
}

std::optional<CompactObject::Shape> CompactObject::shape()
{
    close();
    Shape items;
    for (const Entry& e : entries_) {
        if (!e.shaped) {
            if (nests(std::string_view(text_).substr(e.begin, e.end - e.begin)))
                return std::nullopt;
            continue;
        }
        items.extra += e.shape.extra;
        items.lines += e.shape.lines;
    }
    return shapeOf(entries_.size(), true, items);
}

void CompactObject::clear()
{
    keys_.clear();
    text_.clear();
    entries_.clear();
    open_ = kNone;
    keyBits_ = 0;
}

namespace {

// Spare objects of this thread; as many as records nest at most.
thread_local std::vector<std::unique_ptr<CompactObject>> tSpareObjects;

// An object that printed something unusually large gives its room back rather than keep it.
constexpr size_t kSpareRoom = 64 * 1024;

}  // namespace

CompactObject::Spare::Spare()
{
    if (tSpareObjects.empty()) {
        object_ = new CompactObject;
        return;
    }
    object_ = tSpareObjects.back().release();
    tSpareObjects.pop_back();
}

CompactObject::Spare::~Spare()
{
    if (object_->text_.capacity() > kSpareRoom || object_->keys_.capacity() > kSpareRoom) {
        delete object_;
        return;
    }
    object_->clear();
    tSpareObjects.emplace_back(object_);
}

size_t CompactObject::printedSize()
{
    close();
    size_t size = entries_.empty() ? 2 : 1 + entries_.size();
    for (const Entry& e : entries_)
        size += e.keySize + 3 + (e.end - e.begin);
    return size;
}

void CompactObject::printInto(char* out) const
{
    *out++ = '{';
    bool first = true;
    for (const Entry& e : entries_) {
        if (!first)
            *out++ = ',';
        first = false;
        *out++ = '"';
        std::memcpy(out, keyOf(e), e.keySize);
        out += e.keySize;
        *out++ = '"';
        *out++ = ':';
        std::memcpy(out, text_.data() + e.begin, e.end - e.begin);
        out += e.end - e.begin;
    }
    *out = '}';
}

void CompactObject::appendTo(std::string& out)
{
    const size_t size = printedSize();
    const size_t at = out.size();
    out.resize(at + size);
    printInto(out.data() + at);
}

QByteArray CompactObject::text()
{
    QByteArray out(qsizetype(printedSize()), Qt::Uninitialized);
    printInto(out.data());
    return out;
}

namespace {

// Copies the `n` characters at `p` to `out` as bytes and answers whether every one is plain ASCII
// (see `CompactObject::plainByte`); when not, what was copied is of no use.
bool narrowPlain(const char16_t* p, size_t n, char* out)
{
    size_t k = 0;
#ifdef __SSE2__
    // Sixteen at a time: packing saturates every character beyond one byte to 0 or 0xff, and a
    // signed comparison below the space catches those, the control characters and bytes of 0x80 on.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; k + 16 <= n; k += 16) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 8));
        const __m128i bytes = _mm_packus_epi16(lo, hi);
        const __m128i bad =
            _mm_or_si128(_mm_cmplt_epi8(bytes, space),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (_mm_movemask_epi8(bad))
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), bytes);
    }
#endif
    for (; k < n; ++k) {
        const char16_t c = p[k];
        if (c >= 0x80 || !CompactObject::plainByte(static_cast<unsigned char>(c)))
            return false;
        out[k] = char(c);
    }
    return true;
}

}  // namespace

void CompactObject::appendText(std::string& out, const QString& text)
{
    // ASCII is written as it is read, without a UTF-8 copy of the text, copied and checked in one
    // pass; a text with any other character goes through the encoder. Text made from a QString is
    // well-formed UTF-8, which the writer copies beyond ASCII.
    const size_t n = size_t(text.size());
    const size_t at = out.size();
    out.resize(at + n + 2);
    char* o = out.data() + at;
    o[0] = '"';
    if (narrowPlain(reinterpret_cast<const char16_t*>(text.constData()), n, o + 1)) {
        o[n + 1] = '"';
        return;
    }
    out.resize(at);
    const QByteArray utf8 = text.toUtf8();
    appendEscaped(out, std::string_view(utf8.constData(), size_t(utf8.size())));
}

void CompactObject::appendText(std::string& out, std::string_view utf8)
{
    if (printsAsItStands(utf8)) {
        out.push_back('"');
        out.append(utf8);
        out.push_back('"');
        return;
    }
    // Bytes beyond ASCII may be no UTF-8, which only the writer itself replaces as it does.
    out.append(Json(std::string(utf8)).dump(-1, ' ', false, Json::error_handler_t::replace));
}
