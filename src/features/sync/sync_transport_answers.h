#pragma once

#include "features/sync/outbox_models.h"
#include "features/sync/sync_transport.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <boost/json/value.hpp>
#include <optional>

namespace ovrel::sync_answers {

// Error bodies are only looked at for a code and a problem; anything longer is not one.
inline constexpr qint64 errorBodyLimit = 64 * 1024;

// The readers of the sync API's answers (status 200). Each reads the whole body strictly; every
// fault of shape, and every refusal of the models' own checks, throws SyncTransportException of
// kind protocol. Numbers are read as the service and the outbox's canonical JSON read them: an
// integer literal beyond +-(2^53 - 1) is a double, so a resource that holds a large double this
// program sent comes back as that double, not as another integer.
SyncStatus readStatusAnswer(QByteArrayView body, const QString &deviceId);
SyncChangePage readChangePageAnswer(QByteArrayView body);
SyncMutationBatchResult readBatchResultAnswer(QByteArrayView body, const QList<SyncMutation> &sent);

// The "error" member of one mutation result: none for null. Throws json::JsonFormatError for a
// fault of shape and ArgumentError for a problem the model refuses.
std::optional<PublicSyncProblem> readProblem(const boost::json::value &value);

// The failure that an answer other than 200 stands for; a 409's body gives its problem when it
// holds a readable one.
SyncTransportException failureForStatus(int status, QByteArrayView body);

} // namespace ovrel::sync_answers
