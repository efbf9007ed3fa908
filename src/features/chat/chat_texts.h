/*
 * Supplies the chat's fixed user-facing sentences and labels, one inline function per text. Each
 * call returns a QString made from a literal, so there is no shared state and no required order of
 * calls. Callers choose by outcome: the composer's attachment code emits some texts as messages,
 * stores one on an attachment and hands others to userTextOf inside a catch block. Code that
 * compares a displayed text with one of these functions follows a rewording by itself, which a
 * copied literal would not.
 */
#pragma once

#include <QString>

namespace ovrel {

// The texts of this area that more than one place shows or checks.
namespace chat_texts {
inline QString pickFailed()
{
    return QStringLiteral("文件选择失败，请重试。");
}

inline QString tooMany()
{
    // The 18 is part of the literal. ComposerAttachments::pick compares with maxAttachments, so a
    // change of that limit needs a change here too.
    return QStringLiteral("每条消息最多添加 18 个附件。");
}

// Emitted when both the SHA-256 and the file name of a pick match a listed attachment; the same
// bytes under another name do not lead here.
inline QString duplicate()
{
    return QStringLiteral("这个附件已经添加。");
}

inline QString uploadFailed()
{
    return QStringLiteral("附件上传失败，请重试。");
}

// Used when a retry of a waiting attachment throws; errors within an upload use uploadFailed()
// instead.
inline QString statusFailed()
{
    return QStringLiteral("附件状态查询失败，请重试。");
}

// Stored as the message of an attachment that has used up its status reads, where it replaces the
// stage label.
inline QString stillChecking()
{
    return QStringLiteral("安全检查仍在进行，可稍后重试。");
}

inline QString loadFailed()
{
    return QStringLiteral("聊天加载失败，请检查网络后重试。");
}

inline QString attachmentsKept()
{
    return QStringLiteral("消息未发送，附件已保留。");
}

inline QString sendFailed()
{
    return QStringLiteral("消息发送失败，请稍后重试。");
}

inline QString resume()
{
    return QStringLiteral("继续接收");
}

inline QString retry()
{
    return QStringLiteral("重试");
}

inline QString nothingToCopy()
{
    return QStringLiteral("这条消息没有可复制的文字。");
}

inline QString copied()
{
    return QStringLiteral("已复制消息。");
}

inline QString copyFailed()
{
    return QStringLiteral("复制失败，请稍后重试。");
}

inline QString quoted()
{
    return QStringLiteral("已引用这条消息。");
}

inline QString editBranchName()
{
    return QStringLiteral("编辑后的消息");
}

inline QString resendFailed()
{
    return QStringLiteral("消息重发失败，请稍后再试。");
}

inline QString retryFailed()
{
    return QStringLiteral("重试失败，请稍后再试。");
}

inline QString branchFailed()
{
    return QStringLiteral("分支创建失败，请稍后再试。");
}

inline QString deleted()
{
    return QStringLiteral("消息已删除。");
}

inline QString deleteFailed()
{
    return QStringLiteral("删除失败，请稍后重试。");
}

inline QString preferencesUnavailable()
{
    return QStringLiteral("智能表情设置暂时不可用，文字聊天不受影响。");
}

inline QString jobNotCreated()
{
    return QStringLiteral("图片生成任务未创建，文字回复不受影响。");
}

inline QString noExisting()
{
    return QStringLiteral("没有合适的已审核表情，已保留文字回复。");
}

inline QString existingFailed()
{
    return QStringLiteral("暂时没有可用表情，文字回复不受影响。");
}

inline QString grantFailed()
{
    return QStringLiteral("自动生图授权未开启，请稍后重试。");
}

inline QString grantOpened()
{
    return QStringLiteral("本会话自动生图已开启。");
}

inline QString grantRevoked()
{
    return QStringLiteral("本会话自动生图已关闭。");
}

inline QString liked()
{
    return QStringLiteral("已记录为合适。");
}

inline QString notRelevant()
{
    return QStringLiteral("已记录为不合适。");
}

inline QString feedbackFailed()
{
    return QStringLiteral("反馈暂时未保存，请稍后重试。");
}

inline QString suppressed()
{
    return QStringLiteral("已停止使用这个表情。");
}

inline QString suppressFailed()
{
    return QStringLiteral("设置暂时未保存，请稍后重试。");
}

inline QString candidateUnreadable()
{
    return QStringLiteral("候选表情暂时无法读取。");
}

inline QString previewUnavailable()
{
    return QStringLiteral("预览暂时不可用");
}

inline QString streamBroken()
{
    return QStringLiteral("流式连接已中断。回复任务不会自动重提，可从最后一个事件继续接收。");
}

inline QString runStopped()
{
    return QStringLiteral("已停止生成。");
}

inline QString runFailed()
{
    return QStringLiteral("AI 服务未能完成回复，请检查服务配置。");
}

inline QString runInterrupted()
{
    return QStringLiteral("回复已中断，可以手动重试。");
}

inline QString runUnknown()
{
    return QStringLiteral("供应商状态未知，不会自动重试或重复计费。");
}

inline QString stopFailed()
{
    return QStringLiteral("停止生成失败，请稍后重试。");
}
} // namespace chat_texts

} // namespace ovrel
