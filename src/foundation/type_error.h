#pragma once

#include <QString>
#include <stdexcept>

#include "foundation/json_utils.h"

// A decoded value that has another JSON type than its reader expects. Readers of outside data throw it
// at the first offending key; the caller that owns the whole read catches it and shows `what()`.
class TypeError : public std::runtime_error {
public:
    TypeError(const QString& key, const QString& expected, const QString& found);

    // `found` names only the kind of the offending value, never the value (it may be a password).
    static TypeError at(const QString& key, const QString& expected, const Json& found);
    // "a text", "an integer", "a list", ...
    static QString kindName(const Json& value);

    const QString& key() const { return key_; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    QString key_;
};
