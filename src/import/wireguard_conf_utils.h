#pragma once

// WireGuard client configuration files: an "Interface" and a "Peer" section of "key = value" lines.

#include <QHash>
#include <QString>

#include "foundation/return_result.h"
#include "import/trans_exception_and_unsupport.h"

class ServerConfigGroupItem;

// The sections of an INI-like text; names and keys are compared exactly.
class ConfParser {
public:
    using Section = QHash<QString, QString>;
    using Sections = QHash<QString, Section>;

    // Never fails: lines that are neither a section header nor a key line are skipped, and a later
    // section or key of the same name replaces the earlier one.
    static Sections parse(const QString& text);
};

class WireguardConfUtils {
public:
    // One server from the configuration text. Without both sections the format is not recognised
    // (`formatMatched` false); with them every error is final.
    static ReturnResult<bool> tryConvert(const QString& content, ServerConfigGroupItem& group,
                                         TransExceptionAndUnsupport& problems);
    // "wireguard:" and a hash of the text that is the same in every run and build, so importing the
    // same file again gives the same tag.
    static QString serverName(const QString& content);
};
