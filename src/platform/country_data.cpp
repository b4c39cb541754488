/*
 * Builds the country list once from the static row table and gives each record its row index,
 * through which a name in another language is looked up later.
 */
#include "platform/country_data.h"

QString CountryRecord::nameFor(const QString& languageKey) const
{
    // A record not built from the table keeps row -1, which must not index it.
    if (row < 0)
        return name;
    for (int i = 0; i < CountryData::kLanguageCount; ++i)
        if (languageKey == QLatin1String(CountryData::kLanguageKeys[i]))
            return QString::fromUtf8(CountryData::kRows[row].names[i]);
    return name;
}

const QList<CountryRecord>& CountryData::all()
{
    static const QList<CountryRecord> records = [] {
        QList<CountryRecord> out;
        out.reserve(kRowCount);
        for (int i = 0; i < kRowCount; ++i)
            out.append({QString::fromLatin1(kRows[i].alpha2), QString::fromLatin1(kRows[i].alpha3),
                        QString::fromUtf8(kRows[i].names[0]), i});
        return out;
    }();
    return records;
}
