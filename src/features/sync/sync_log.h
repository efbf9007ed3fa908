#pragma once

#include <QLoggingCategory>

namespace ovrel {

// The outbox, the sync transport and the coordinator.
Q_DECLARE_LOGGING_CATEGORY(lcSync)

} // namespace ovrel
