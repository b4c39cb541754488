#pragma once

#include <QString>

// Emoji and their short-name codes ("/smile/"), so names survive readers that mangle emoji, and
// country flags from two-letter codes.
class EmojiUtils {
public:
    // Every "/name/" code of a known name becomes its emoji; unknown codes stay.
    static QString emojify(const QString& text);
    // Every known emoji (compared without U+FE0F) becomes "/" + its name + "/".
    static QString unemojify(const QString& text);
    // "us" gives the flag of the United States; a text that is not two characters long is returned as is.
    static QString countryCodeToEmoji(const QString& code);
};
