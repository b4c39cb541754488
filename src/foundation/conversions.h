#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <utility>

#include "foundation/json_utils.h"

class YamlNode;

// An insertion-ordered map of texts (header maps, option maps): names keep their case and order.
using TextMap = QList<std::pair<QString, QString>>;

// Lenient readers for loosely typed outside values (decoded JSON, YAML, share-link query values).
// A JSON null stands for "no value". Only `intParseDynamic` can fail, with a `TypeError`.
class ConvertUtils {
public:
    // A list gives its text items in order (first occurrences only when `dedupe`); anything else gives
    // `fallback` unchanged.
    static std::optional<QStringList> getListStringFromDynamic(
        const Json& value, bool dedupe = false, const std::optional<QStringList>& fallback = {});
    static std::optional<QList<qint64>> getListIntFromDynamic(
        const Json& value, bool dedupe = false, const std::optional<QList<qint64>>& fallback = {});

    // Absent for absent, empty or "undefined"; otherwise the text.
    static std::optional<QString> stringParse(const std::optional<QString>& text);
    // Optional sign, then decimal digits or "0x" and hexadecimal digits, blanks around ignored.
    static std::optional<qint64> intParse(const std::optional<QString>& text);
    // Null gives absent, a text is read as by `intParse`, an integer is returned; throws `TypeError`
    // for any other kind.
    static std::optional<qint64> intParseDynamic(const Json& value);
    // True when the lower-cased text is the lower-cased `alternative`, "1" or "true"; not trimmed.
    static std::optional<bool> boolParse(const std::optional<QString>& text,
                                         const std::optional<QString>& alternative = {});
    // A text as by `boolParse`; any other value is true only when it is 1 or true.
    static std::optional<bool> boolParseDynamic(const Json& value,
                                                const std::optional<QString>& alternative = {});

    static QStringList convertList(const Json& list);
    // Same keys, same order, every value in its text form; absent for null.
    static std::optional<TextMap> convertMap(const Json& map);
    static std::optional<QStringList> convertYList(const YamlNode& list);
    // Keys and values in their text forms; a non-empty list value gives its first item's text form.
    static std::optional<TextMap> convertYMap(const YamlNode& map);

    // The usual printed form: texts unchanged, integers in decimal, "true"/"false", "null";
    // lists and maps as compact JSON.
    static QString textForm(const Json& value);
    // Scalars as the YAML core schema reads them (so 0x1F prints as 31); lists and maps in flow style.
    static QString textForm(const YamlNode& value);
    // A scalar's value as the YAML core schema reads it: null, a boolean, an integer, a real or a text
    // (quoted scalars are always texts). Lists, maps and missing nodes give null.
    static Json yamlScalar(const YamlNode& value);
};

// A byte count as the program writes sizes in its texts: steps of 1024 with `fixed` decimals and the
// unit ("32 MB", "1.5 GB"); below 1024 the bytes themselves ("512 B", the real form "0.5 B"); "> 1000
// PB" above 2^60; empty for a negative amount or not-a-number.
class SizeText {
public:
    static QString of(qint64 amount, int fixed = 1);
    static QString of(double amount, int fixed = 1);
};

class DurationExtension {
public:
    // "1h5s" style: whole hours (not folded into days), minutes and seconds, each only when not zero;
    // empty under one second; a negative duration carries its sign on the first number.
    static QString formatLikeDHMS(std::chrono::microseconds duration);
};
