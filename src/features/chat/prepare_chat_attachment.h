#pragma once

#include "features/chat_client/attachment_models.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace ovrel {

// Checks a file's name and bytes and gives the value to upload; fails with
// ChatAttachmentValidationException. Hashes the bytes: run it off the UI thread for large files.
PickedChatAttachment prepareChatAttachment(const QByteArray &bytes, const QString &filename);

// Reads a picked file from `stream` within the 25 MiB limit and checks it with
// prepareChatAttachment. A `reportedSize` above the limit fails before any byte is read; the
// running total fails the read as soon as it crosses the limit, whatever size was reported.
// Other read failures throw std::runtime_error. Each chunk is read straight into the result and
// hashed and content-tested while it is still in the cache.
PickedChatAttachment readPickedChatAttachment(QIODevice &stream, const QString &filename,
                                              qint64 reportedSize);

} // namespace ovrel
