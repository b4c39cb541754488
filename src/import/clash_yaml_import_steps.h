#pragma once

// The synchronous halves of one Clash YAML import: what comes before the provider downloads (so a large
// content can be parsed on a worker thread) and what comes after them. For .cpp files and the fuzz
// target: it pulls in the YAML tree.

#include "foundation/yaml_tree.h"

#include <QString>
#include <optional>
#include <string>

#include "import/clash_yaml_import.h"

// What the first half made of a content: either the answer that ends the import, or the top-level values
// the rest of the import needs (each undefined when the document has none).
struct ClashYamlDocument {
    std::optional<ReturnResult<bool>> answer;
    // For the import log; written by the caller, on its own thread.
    QString warning;
    YamlNode providers;
    YamlNode proxyGroups;
    YamlNode rules;
};

namespace ClashYamlImportSteps {

// The short server reply, the marker lines, the emoji codes, the parse, the top-level keys and the
// document's own proxies, which are appended to the profile.
ClashYamlDocument read(const QString& content, ServerConfigGroupItem& profile,
                       TransExceptionAndUnsupport& problems);

// After the providers: the profile's filter, the answer for a profile without servers, and the groups and
// rules of the profile's own content.
ReturnResult<bool> finish(const ClashYamlDocument& document, ServerConfigGroupItem& profile,
                          ServerDiversionGroupItem* diversion, bool nested);

// Whether one of the marker keys has a line of its own (the key and its colon alone, with a line feed
// after it) where it first occurs.
bool hasMarkerLine(const QString& content);

// A YAML fault as its line, column and kind; never the text around it, which may hold credentials.
QString yamlErrorText(const YamlParseError& e);

}  // namespace ClashYamlImportSteps
