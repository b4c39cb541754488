#pragma once

#include <QList>
#include <QString>

// One ISO 3166 country: its alpha-2 and alpha-3 codes and its names in the interface languages.
struct CountryRecord {
    QString alpha2;
    QString alpha3;
    // English name.
    QString name;

    // The name for a language key of the form "en", "de", "zh_CN"; English for an unknown key.
    QString nameFor(const QString& languageKey) const;

    int row = -1;
};

// The ISO 3166 countries ordered by alpha-2 code, with names taken from the iso-codes data.
class CountryData {
public:
    static const QList<CountryRecord>& all();

private:
    friend struct CountryRecord;
    static constexpr int kLanguageCount = 27;
    struct Row {
        const char* alpha2;
        const char* alpha3;
        const char* names[kLanguageCount];
    };
    static const char* const kLanguageKeys[kLanguageCount];
    static const Row kRows[];
    static const int kRowCount;
};
