#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

// The texts of an enumeration, one entry per value, in the order its text list is given. Built with
// `enumTable<E>({{E::a, "a"}, …})`; texts are ASCII and compared exactly, case included.
template <typename E, std::size_t N>
class EnumTable {
public:
    using Entry = std::pair<E, const char*>;

    constexpr explicit EnumTable(const Entry (&entries)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            entries_[i] = entries[i];
    }

    // Empty text for a value the table does not hold.
    QString toText(E value) const
    {
        for (const auto& [v, text] : entries_)
            if (v == value)
                return QString::fromLatin1(text);
        return {};
    }

    std::optional<E> find(const QString& text) const
    {
        for (const auto& [v, t] : entries_)
            if (text == QLatin1String(t))
                return v;
        return std::nullopt;
    }

    E fromText(const QString& text, E fallback) const { return find(text).value_or(fallback); }

    QStringList texts() const
    {
        QStringList out;
        out.reserve(qsizetype(N));
        for (const auto& entry : entries_)
            out.append(QString::fromLatin1(entry.second));
        return out;
    }

private:
    std::array<Entry, N> entries_{};
};

template <typename E, std::size_t N>
constexpr EnumTable<E, N> enumTable(const std::pair<E, const char*> (&entries)[N])
{
    return EnumTable<E, N>(entries);
}
