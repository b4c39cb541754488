#include "foundation/compact_object.h"

#include <QByteArray>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"

namespace {

// Bytes the writer escapes, or leaves to its UTF-8 check: a text of other bytes is copied as it stands.
bool plainByte(unsigned char c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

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

bool plainKey(std::string_view key)
{
    for (const char c : key)
        if (!plainByte(static_cast<unsigned char>(c)))
            return false;
    return true;
}

}  // namespace

std::string& CompactObject::value(std::string_view key)
{
    close();
    const bool plain = plainKey(key);
    Entry* entry = find(key, plain);
    if (!entry) {
        // Room for the keys and values of a whole outbound, so a record grows its texts once or twice.
        if (keys_.capacity() < 256) {
            keys_.reserve(256);
            text_.reserve(512);
        }
        const size_t at = keys_.size();
        // Only a key of other bytes than plain ASCII is printed otherwise.
        if (plain) {
            keys_.resize(at + key.size() + 2);
            char* out = keys_.data() + at;
            out[0] = '"';
            std::memcpy(out + 1, key.data(), key.size());
            out[key.size() + 1] = '"';
            if (!key.empty())
                keyBits_ |= keyBit(key);
        } else {
            appendText(keys_, key);
        }
        entries_.push_back(Entry{at, keys_.size() - at, 0, 0});
        entry = &entries_.back();
    }
    entry->begin = text_.size();
    open_ = size_t(entry - entries_.data());
    return text_;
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
    return find(key, plainKey(key));
}

CompactObject::Entry* CompactObject::find(std::string_view key, bool plain)
{
    // Keys are compared as they are printed; the keys of the records print as they stand.
    if (plain) {
        // A plain key is only ever equal to a plain key, and those set their bit.
        if (!key.empty() && !(keyBits_ & keyBit(key)))
            return nullptr;
        for (Entry& e : entries_)
            if (e.keySize == key.size() + 2 &&
                std::memcmp(keys_.data() + e.keyAt + 1, key.data(), key.size()) == 0)
                return &e;
        return nullptr;
    }
    std::string printed;
    appendText(printed, key);
    for (Entry& e : entries_)
        if (e.keySize == printed.size() &&
            std::memcmp(keys_.data() + e.keyAt, printed.data(), printed.size()) == 0)
            return &e;
    return nullptr;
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
        size += e.keySize + 1 + (e.end - e.begin);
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
        std::memcpy(out, keys_.data() + e.keyAt, e.keySize);
        out += e.keySize;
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

void CompactObject::appendText(std::string& out, const QString& text)
{
    // ASCII is written as it is read, without a UTF-8 copy of the text; from the first character
    // beyond it the rest goes through the encoder. Text made from a QString is well-formed UTF-8, which
    // the writer copies beyond ASCII.
    const auto* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && p[i] < 0x80 && plainByte(static_cast<unsigned char>(p[i])))
        ++i;
    if (i == n) {
        const size_t at = out.size();
        out.resize(at + size_t(n) + 2);
        char* o = out.data() + at;
        *o++ = '"';
        for (qsizetype k = 0; k < n; ++k)
            *o++ = char(p[k]);
        *o = '"';
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    appendEscaped(out, std::string_view(utf8.constData(), size_t(utf8.size())));
}

void CompactObject::appendText(std::string& out, std::string_view utf8)
{
    if (plainKey(utf8)) {
        out.push_back('"');
        out.append(utf8);
        out.push_back('"');
        return;
    }
    // Bytes beyond ASCII may be no UTF-8, which only the writer itself replaces as it does.
    out.append(Json(std::string(utf8)).dump(-1, ' ', false, Json::error_handler_t::replace));
}
