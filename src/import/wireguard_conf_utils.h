#pragma once

// WireGuard client configuration files: an "Interface" and one or more "Peer" sections of "key = value"
// lines; a list may hold several such configurations one after the other.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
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
    // `sourceName` is the name of the file the text came from, empty for pasted text.
    static ReturnResult<bool> tryConvert(const QString& content, ServerConfigGroupItem& group,
                                         TransExceptionAndUnsupport& problems,
                                         const QString& sourceName = {});
    // The name of a peer's server: the file's name without its extension when the text holds this one
    // peer, else the peer's comment, else its endpoint as written. Importing the same file again gives
    // the same name (the tag generator makes it unique in the profile).
    static QString serverName(const QString& sourceName, const QString& peerComment, const QString& endpoint,
                              qsizetype peerCount);
    // For each "Peer" section in the order of the text, the comment that names it: the first comment
    // inside it before its first key, else the comment right above its header ("# Name = office" gives
    // office); empty when none.
    static QStringList peerComments(const QString& text);
};
