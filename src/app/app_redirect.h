#pragma once

#include "features/auth/auth_controller.h"

#include <QString>
#include <optional>

namespace ovrel {

// The path part of a location: everything before "?" (and "#").
QString locationPath(const QString &location);

// Where the sign-in state sends a location, or none when it stands. Only the path counts.
std::optional<QString> globalRedirect(AuthBootstrapStatus status, bool hasSession, const QString &location);

} // namespace ovrel
