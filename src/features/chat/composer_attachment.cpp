/*
 * Turns an attachment's stage, record and size into what the composer shows, and decides whether
 * it may be sent. It changes nothing.
 */
#include "features/chat/composer_attachment.h"

namespace ovrel {

QString stageLabel(ComposerAttachmentStage stage)
{
    switch (stage) {
    case ComposerAttachmentStage::uploading:
        return QStringLiteral("正在上传");
    case ComposerAttachmentStage::checking:
        return QStringLiteral("正在进行安全检查");
    case ComposerAttachmentStage::ready:
        return QStringLiteral("可以发送");
    case ComposerAttachmentStage::waiting:
        return QStringLiteral("安全检查仍在进行");
    case ComposerAttachmentStage::failed:
        return QStringLiteral("上传失败");
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn about
    // an unhandled stage.
    return QString();
}

bool ComposerAttachment::isReady() const
{
    // The stage alone is not enough: the record must exist and say ready too.
    return stage == ComposerAttachmentStage::ready && attachment &&
           attachment->status == ChatAttachmentStatus::ready;
}

QString ComposerAttachment::statusText() const
{
    return message ? *message : stageLabel(stage);
}

QString formatFileSize(qint64 bytes)
{
    // QString::number, not QLocale: no group separators in "1024.0 KiB".
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    // For example, 1536 bytes give "1.5 KiB", while 1048575 is still below the MiB limit and
    // rounds to "1024.0 KiB".
    if (bytes < 1024 * 1024)
        return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KiB");
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MiB");
}

} // namespace ovrel
