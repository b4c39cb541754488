// Reading proxy entries of the intermediate model from a Clash YAML profile. The document may be one
// proxy map, a list of them, or a profile holding "proxies". An entry may only ever be refused with a
// type error; any other exception escaping the reader is a fault.
#include "foundation/yaml_tree.h"

#include <cstdint>
#include <string>

#include "foundation/type_error.h"
#include "fuzz_check.h"
#include "import/clash_yaml_oubbound_options.h"
#include "import/trans_exception_and_unsupport.h"

namespace {

void readEntry(const YamlNode& item)
{
    ClashYamlOubboundOptions entry;
    try {
        entry.fromYaml(item);
    } catch (const TypeError& e) {
        FUZZ_CHECK(!e.text().isEmpty());
        // A refused entry is reported with its map's text.
        TransItemText::ofYaml(item);
        return;
    }
    // Exactly the protocol options of the final type are set, and only for a known type.
    const int set = int(entry.http.has_value()) + entry.socks.has_value() + entry.ss.has_value() +
                    entry.ssr.has_value() + entry.vmess.has_value() + entry.vless.has_value() +
                    entry.trojan.has_value() + entry.hysteria.has_value() + entry.hysteria2.has_value() +
                    entry.tuic.has_value() + entry.wireguard.has_value() + entry.ssh.has_value() +
                    entry.anytls.has_value() + entry.mieru.has_value() + entry.naive.has_value();
    static const QStringList known = {"ss",        "ssr",  "vmess",    "vless",     "trojan",
                                      "socks",     "http", "hysteria", "hysteria2", "tuic",
                                      "wireguard", "ssh",  "anytls",   "mieru",     "naive"};
    FUZZ_CHECK(set == (known.contains(entry.type) ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    YamlNode root;
    try {
        root = YamlNode::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const YamlParseError&) {
        return 0;  // not YAML: the importer reports it before the model sees anything
    }
    if (root.isMap()) {
        const YamlNode proxies = root.find("proxies");
        if (proxies.isSequence()) {
            for (const YamlNode& item : proxies.items())
                readEntry(item);
        } else {
            readEntry(root);
        }
    } else if (root.isSequence()) {
        for (const YamlNode& item : root.items())
            readEntry(item);
    } else {
        readEntry(root);
    }
    return 0;
}
