#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "foundation/json_utils.h"

class YamlNode;

// An entry that was read but cannot be used: an unsupported type, a refused conversion, a link that
// does not parse. `item` is the entry as text (the link line, or the entry's map text form).
class TransUnsupport {
public:
    QString item;
    QString reason;
    // The server's name as the user knows it (its tag, its name, a link's fragment); empty when the
    // entry was refused before a name was read.
    QString name;
    // The server was kept all the same; the entry says what it lost.
    bool serverKept = false;

    // The reason, a line feed and the item in brackets.
    QString toString() const;
};

// An entry whose reading or conversion raised. Only the exception's text is kept, never a stack.
class TransException {
public:
    QString item;
    QString message;
    // As `TransUnsupport::name`.
    QString name;

    // The message, a blank and the item in brackets.
    QString toString() const;
};

// What went wrong with single entries during one import, in the order it happened, so the import can
// go on and report it all at the end. Emptying is `clear()`; handing the lists of a winning attempt
// to the import's own collector is a move assignment.
class TransExceptionAndUnsupport {
public:
    QList<TransException> exceptions;
    QList<TransUnsupport> unsupports;
    // The WARP devices this import registered so far (WarpImportBudget). Emptying the lists keeps it:
    // the registrations happened all the same.
    int warpRegistrations = 0;

    void addException(const QString& item, const QString& message, const QString& name = {})
    {
        exceptions.append({item, message, name});
    }
    void addUnsupport(const QString& item, const QString& reason, const QString& name = {})
    {
        unsupports.append({item, reason, name});
    }
    void addKeptNote(const QString& item, const QString& note, const QString& name)
    {
        unsupports.append({item, note, name, true});
    }
    void clear()
    {
        exceptions = {};
        unsupports = {};
    }
};

// Reasons and messages as the import log keeps them. A reason quotes the value it refuses, and a value
// read from the wrong place of a link can be a credential ("invalid port [user:pw@host]"), as can the
// text before a line's "://". The user is shown the reason as it is; the log gets this copy, in which
// every quoted value that is not a plain word, the text standing for an unknown scheme when it is no
// scheme word, and every "user@" are masked.
namespace TransLogText {
QString masked(const QString& reason);
}  // namespace TransLogText

// What the user is told of each entry an import left out: the name it goes by and why it was left
// out, exceptions after the unsupported entries, each in the order it arose. An entry without a name
// of its own is named from its item where the item is a link (its fragment, else its scheme and host;
// never its user part); otherwise by its place, "#" and its number among the left-outs.
namespace TransLeftOut {
QString nameOf(const QString& name, const QString& item, qsizetype place);
}  // namespace TransLeftOut

// The item text of an entry read from a map: "{key: value, key: value}" in the map's own order, texts
// without quotes, numbers in decimal, true, false, null for an absent value, lists as "[a, b]", nested
// maps alike. Problem items carry credentials: they are shown to the user, never logged.
namespace TransItemText {
QString ofJson(const Json& value);
QString ofYaml(const YamlNode& value);
}  // namespace TransItemText
