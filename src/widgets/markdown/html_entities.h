#pragma once

#include <QString>
#include <optional>
#include <string_view>

namespace ovrel {

// The text of an HTML named character reference ("amp" for "&amp;"), or none when HTML has no such name.
std::optional<QString> namedEntity(std::string_view name);

} // namespace ovrel
