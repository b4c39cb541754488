#pragma once

#include <QString>
#include <stdexcept>

#include "foundation/json_utils.h"

// A decoded value that has another JSON kind than its reader expects. Readers of outside data throw it
// at the first offending key; the public operation that owns the whole read catches it once and shows
// `text()`. The text names the key path and the kinds involved, never the value (it may be a password).
class TypeError : public std::runtime_error {
public:
    TypeError(const QString& key, const QString& expected, const QString& found);

    static TypeError at(const QString& key, const QString& expected, const Json& found);
    // The JSON kind of a value: "null", "boolean", "integer", "number", "string", "array", "object".
    static QString kindName(const Json& value);

    // The same fault inside the value under `outer`: its key becomes "outer.key".
    TypeError under(const QString& outer) const;

    const QString& key() const { return key_; }
    const QString& expected() const { return expected_; }
    const QString& found() const { return found_; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    QString key_;
    QString expected_;
    QString found_;
};
