#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// GVariant's text form of texts and lists of texts, the form gsettings prints a value in and parses a
// value from. The printing is the canonical one gsettings itself gives back, so that a value the program
// wrote reads back the same; the reading takes every form the desktop accepts.
class GVariantText {
public:
    // "'text'", or "\"text\"" when the text holds a single quote; characters that do not print are
    // escaped ("\t", "\u200b").
    static QString printString(const QString& text);
    // "['a', 'b']", "@as []" when empty.
    static QString printStringArray(const QStringList& entries);
    // The text of one quoted string (either quote); none when it is not exactly one.
    static std::optional<QString> parseString(const QString& text);
    // The texts of an array of strings, with or without the "@as" type; none when it is not one.
    static std::optional<QStringList> parseStringArray(const QString& text);
};
