#pragma once

// The compiled-in emoji short-name table (generated into emoji_table.cpp).
namespace EmojiTable {

struct Entry {
    const char* emoji;  // UTF-8, fully qualified (with U+FE0F where the emoji has one)
    const char* name;   // letters, digits, "_", "-" and "+"
};

extern const Entry kEntries[];
extern const int kEntryCount;

}  // namespace EmojiTable
