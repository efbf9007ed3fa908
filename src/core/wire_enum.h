#pragma once

#include <QLatin1String>
#include <QString>
#include <array>
#include <optional>
#include <tuple>
#include <utility>

namespace ovrel::wire {

// An enumeration's wire texts as one table, read both ways; texts are matched exactly. A row is
// (value, wire text), or (value, wire text, value name) where the enumeration also has a text form.
template <typename Enum> using NamedRow = std::tuple<Enum, const char *, const char *>;

template <typename Entry, std::size_t N, typename Enum>
QString wireOf(const std::array<Entry, N> &table, Enum value)
{
    for (const auto &row : table) {
        if (std::get<0>(row) == value)
            return QString::fromUtf8(std::get<1>(row));
    }
    return {};
}

template <typename Entry, std::size_t N>
auto parseWire(const std::array<Entry, N> &table, const QString &wire)
    -> std::optional<std::tuple_element_t<0, Entry>>
{
    for (const auto &row : table) {
        if (wire == QLatin1String(std::get<1>(row)))
            return std::get<0>(row);
    }
    return std::nullopt;
}

// "<enumName>.<value name>", or empty for a value the table does not hold.
template <typename Enum, std::size_t N>
QString qualifiedNameOf(const std::array<NamedRow<Enum>, N> &table, const char *enumName, Enum value)
{
    for (const auto &row : table) {
        if (std::get<0>(row) == value)
            return QLatin1String(enumName) + QLatin1Char('.') + QLatin1String(std::get<2>(row));
    }
    return {};
}

} // namespace ovrel::wire
