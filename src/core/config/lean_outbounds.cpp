#include "core/config/lean_outbounds.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "core/config/singbox_config_builder.h"
#include "foundation/json_whole_number.h"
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
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
        } else if (c == '.' ||
                   ((c == 'e' || c == 'E') && i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9')) {
            return true;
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

std::optional<Lean> take(ProxyConfig& server, bool withTls, bool mendTag)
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
    lean.text.reserve(text.size());
    lean.text.append('{');
    CompactJson::forEachEntry(view(text), [&](const CompactJson::Entry& e) {
        const std::string_view key = bareKey(e.key);
        if (SingboxConfigBuilder::isBookkeepingKey(key))
            return;
        if (lean.text.size() > 1)
            lean.text.append(',');
        lean.text.append(e.key.data(), qsizetype(e.key.size()));
        lean.text.append(':');
        lean.text.append(e.value.data(), qsizetype(e.value.size()));
        if (among(key, kReadKeys) || (withTls && among(key, kTlsKeys)))
            lean.map[std::string(key)] = valueOf(e.value);
    });
    lean.text.append('}');

    const auto tag = lean.map.find("tag");
    if (mendTag && (tag == lean.map.end() || !tag->is_string() || tag->get<QString>() != server.tag())) {
        // Mended in the record first, then read again as the record now holds it.
        server.setTag(server.tag());
        return take(server, withTls, false);
    }
    return lean;
}

QByteArray finished(QByteArray text, const Json& map)
{
    // One pass over the entries: a key of the map takes its value from the map, in its place; keys the
    // builders added follow in the order they were added. A value the builders left alone prints as the
    // text already holds it.
    QByteArray out;
    out.reserve(text.size() + 160);
    out.append('{');
    std::vector<bool> placed(map.size(), false);
    auto separate = [&] {
        if (out.size() > 1)
            out.append(',');
    };
    CompactJson::forEachEntry(view(text), [&](const CompactJson::Entry& e) {
        separate();
        out.append(e.key.data(), qsizetype(e.key.size()));
        out.append(':');
        const std::string_view key = bareKey(e.key);
        size_t index = 0;
        for (auto it = map.begin(); it != map.end(); ++it, ++index) {
            if (!placed[index] && it.key() == key) {
                placed[index] = true;
                out.append(CompactJson::encode(it.value()));
                return;
            }
        }
        out.append(e.value.data(), qsizetype(e.value.size()));
    });
    size_t index = 0;
    for (auto it = map.begin(); it != map.end(); ++it, ++index) {
        if (placed[index])
            continue;
        separate();
        out.append(CompactJson::encode(Json(it.key())));
        out.append(':');
        out.append(CompactJson::encode(it.value()));
    }
    out.append('}');
    return out;
}

QByteArray print(const Json& document, const QList<QByteArray>& texts)
{
    const QByteArray printed = JsonUtils::dump(document, 2);
    if (texts.isEmpty())
        return printed;
    // A top-level key is the only one at two blanks; the placeholders are the list's first lines.
    static constexpr std::string_view kList = "\n  \"outbounds\": [\n";
    static constexpr std::string_view kPlaceholder = "    \"\"";
    const std::string_view all = view(printed);
    const size_t listStart = all.find(kList);
    if (listStart == std::string_view::npos)
        return printed;
    size_t pos = listStart + kList.size();

    QByteArray out;
    out.reserve(printed.size() + qsizetype(texts.size()) * 512);
    out.append(printed.constData(), qsizetype(pos));
    for (const QByteArray& text : texts) {
        if (all.compare(pos, kPlaceholder.size(), kPlaceholder) != 0)
            return printed;  // not the document this was asked for; never reached by the build
        pos += kPlaceholder.size();
        out.append("    ", 4);
        CompactJson::appendIndented(out, view(text), 4);
        // The separator after the entry: ",\n" before the next one, "\n" before the list's end.
        const size_t lineEnd = all.find('\n', pos);
        if (lineEnd == std::string_view::npos)
            return printed;
        out.append(printed.constData() + pos, qsizetype(lineEnd + 1 - pos));
        pos = lineEnd + 1;
    }
    out.append(printed.constData() + pos, printed.size() - qsizetype(pos));
    return out;
}

}  // namespace LeanOutbounds
