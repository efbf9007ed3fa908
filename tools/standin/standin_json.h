#pragma once

#include "core/json.h"

#include <QString>
#include <boost/json/object.hpp>
#include <optional>

namespace ovrel::standin {

// A text member of a request body, or none when absent or not a text.
inline std::optional<QString> textAt(const boost::json::object &object, std::string_view key)
{
    const auto *value = object.if_contains(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return json::toQString(std::string_view(value->get_string()));
}

inline QString textOf(const boost::json::value &value)
{
    return value.is_string() ? json::toQString(std::string_view(value.get_string())) : QString();
}

} // namespace ovrel::standin
