// A Clash profile's text read with its long lists in pieces, against the same text read whole: the
// pieces are cut wherever an item line seems to start, and must give the same document or fall back to
// the whole reading; a text that does not parse fails either way. The quick reader of the common shapes,
// which both readings go through, must give libyaml's own tree whenever it reads a text at all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "import/clash_yaml_import_steps.h"

namespace {

void treeFuzzText(const YamlNode& node, std::string& out, int depth)
{
    // Aliases may name one node many times over; deep enough to tell documents apart is enough.
    if (depth > 64) {
        out += "...";
        return;
    }
    out += char('0' + int(node.kind()));
    out += char('0' + int(node.value()));
    if (node.isScalar())
        out.append(std::to_string(node.scalar().size()) + ':').append(node.scalar());
    out += '(';
    for (const YamlNode& item : node.items())
        treeFuzzText(item, out, depth + 1);
    for (const YamlEntry& entry : node.entries()) {
        treeFuzzText(entry.first, out, depth + 1);
        treeFuzzText(entry.second, out, depth + 1);
    }
    out += ')';
}

std::string listFuzzText(const ClashYamlList& list)
{
    std::string out = list.isDefined() ? "d" : "u";
    out += list.isSequence() ? "s" : "n";
    if (!list.isSequence())
        treeFuzzText(list.whole(), out, 0);
    for (const YamlNode& item : list.items())
        treeFuzzText(item, out, 0);
    return out;
}

// The document apart from the first entry of each list key, which the lists stand for.
std::string treeFuzzText(const ClashYamlTree& tree)
{
    std::string out = listFuzzText(tree.proxies) + '|' + listFuzzText(tree.rules) + '|';
    bool skipped[2] = {};
    out += char('0' + int(tree.root.kind()));
    for (const YamlEntry& entry : tree.root.entries()) {
        const bool scalar = entry.first.isScalar();
        const int list = !scalar                             ? -1
                         : entry.first.scalar() == "proxies" ? 0
                         : entry.first.scalar() == "rules"   ? 1
                                                             : -1;
        if (list >= 0 && !skipped[list]) {
            skipped[list] = true;
            continue;
        }
        treeFuzzText(entry.first, out, 0);
        treeFuzzText(entry.second, out, 0);
    }
    if (!tree.root.isMap())
        treeFuzzText(tree.root, out, 0);
    return out;
}

std::optional<std::string> readFuzzTree(std::string_view text, std::size_t pieceFrom)
{
    try {
        return treeFuzzText(ClashYamlImportSteps::readTree(text, pieceFrom, 1));
    } catch (const YamlParseError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<YamlNode> quick = YamlNode::parseQuickly(text)) {
        std::string library;
        bool libraryReadsIt = true;
        try {
            treeFuzzText(YamlNode::parseByLibrary(text), library, 0);
        } catch (const YamlParseError&) {
            libraryReadsIt = false;
        }
        FUZZ_CHECK(libraryReadsIt);
        std::string read;
        treeFuzzText(*quick, read, 0);
        FUZZ_CHECK(read == library);
    }
    const std::optional<std::string> whole = readFuzzTree(text, SIZE_MAX);
    const std::optional<std::string> pieced = readFuzzTree(text, 0);
    FUZZ_CHECK(whole.has_value() == pieced.has_value());
    if (whole)
        FUZZ_CHECK(*whole == *pieced);
    return 0;
}
