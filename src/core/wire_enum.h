#pragma once

#include <QLatin1String>
#include <QString>
#include <array>
#include <optional>
#include <utility>

namespace ovrel::wire {

// An enumeration's wire texts as one table, read both ways; texts are matched exactly.
template <typename Enum, std::size_t N>
QString wireOf(const std::array<std::pair<Enum, const char *>, N> &table, Enum value)
{
    for (const auto &[item, wire] : table) {
        if (item == value)
            return QString::fromUtf8(wire);
    }
    return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> parseWire(const std::array<std::pair<Enum, const char *>, N> &table, const QString &wire)
{
    for (const auto &[item, text] : table) {
        if (wire == QLatin1String(text))
            return item;
    }
    return std::nullopt;
}

} // namespace ovrel::wire
