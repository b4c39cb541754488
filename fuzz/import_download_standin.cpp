// The libFuzzer builds leave out the import steps that download through the core's local ports (the
// fuzz compiler cannot build the core). In their place the Clash importer follows no provider.
#include "foundation/yaml_tree.h"

#include "import/clash_yaml_import.h"

QCoro::Task<std::optional<ReturnResultError>> ClashYamlUtils::_convertProxyProviders(
    YamlNode providers, ServerConfigGroupItem& profile, ServerDiversionGroupItem* diversion,
    TransExceptionAndUnsupport& problems)
{
    (void)providers;
    (void)profile;
    (void)diversion;
    (void)problems;
    co_return std::nullopt;
}
