#pragma once

#include <QLoggingCategory>

namespace ovrel {

// Devices, data export and account deletion.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSecurity)

} // namespace ovrel
