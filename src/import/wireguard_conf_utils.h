#pragma once

// WireGuard client configuration files: an "Interface" and one or more "Peer" sections of "key = value"
// lines; a list may hold several such configurations one after the other.

#include <QHash>
#include <QList>
#include <QString>
#include <utility>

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
    // Every section in the order of the text, repeated names included.
    static QList<std::pair<QString, Section>> parseInOrder(const QString& text);
};

class WireguardConfUtils {
public:
    // One server for every peer of every configuration in the text. Without an "Interface" followed by
    // a "Peer" the format is not recognised (`formatMatched` false). A peer that gives no server is a
    // problem entry while others give one; when none does, the first error is final.
    static ReturnResult<bool> tryConvert(const QString& content, ServerConfigGroupItem& group,
                                         TransExceptionAndUnsupport& problems);
    // "wireguard:" and a hash of the text that is the same in every run and build, so importing the
    // same file again gives the same tag.
    static QString serverName(const QString& content);
};
