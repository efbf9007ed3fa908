#pragma once

#include <QLoggingCategory>
#include <QString>

namespace ovrel {

// Devices, data export and account deletion.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSecurity)

// Inside a catch block: logs the failure being handled under `context` (a fault in the program also
// goes to the unexpected-failure hook) and gives the text to show, the failure's own or the area's
// general one, so that no failure leaves a page busy.
QString caughtAccountFailureText(const char *context);

} // namespace ovrel
