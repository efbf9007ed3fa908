#pragma once

// The chat composer for render_page, at the foot of an empty page:
//   composer-normal, composer-quoted (a quote and three attachment cards), composer-streaming (the
//   stop button, everything else disabled), composer-banner (a broken stream with "继续接收"),
//   composer-archived, composer-no-model, composer-full (18 attachment cards: the strip at its bound,
//   scrolled to the newest card).

#include "features/chat/composer_panel.h"

#include <QTextDocument>
#include <QVBoxLayout>

namespace ovrel::render {

inline ModelControls::Data composerSampleControls(bool enabled)
{
    auto model = [](const char *id, const char *name) {
        AiServiceModel m;
        m.id = QString::fromLatin1(id);
        m.displayName = QString::fromUtf8(name);
        m.enabled = true;
        m.capability = AiServiceModelCapability::verified;
        return m;
    };
    AiServiceConnection writer;
    writer.id = QStringLiteral("c1");
    writer.name = QStringLiteral("长文写作服务（海外节点，响应稍慢）");
    writer.kind = AiServiceKind::chat;
    writer.enabled = true;
    writer.models = {model("m1", "Writer Long Context 128k"), model("m2", "Writer Fast")};
    AiServiceConnection demo = writer;
    demo.id = QStringLiteral("c2");
    demo.name = QStringLiteral("演示聊天服务");
    ModelControls::Data data;
    data.connections = {writer, demo};
    data.selectedConnection = writer;
    data.models = writer.models;
    data.selectedModel = writer.models.first();
    data.displayMode = ChatDisplayMode::natural;
    data.enabled = enabled;
    return data;
}

inline std::shared_ptr<ComposerAttachment> composerSampleAttachment(const char *name, char hex,
                                                                    ComposerAttachmentStage stage,
                                                                    std::optional<QString> message = {})
{
    auto attachment = std::make_shared<ComposerAttachment>();
    attachment->file.filename = QString::fromUtf8(name);
    attachment->file.mediaType = QStringLiteral("image/png");
    attachment->file.sha256 = QString(64, QLatin1Char(hex));
    attachment->stage = stage;
    attachment->message = std::move(message);
    return attachment;
}

inline QWidget *makeComposerRender(const QString &name)
{
    if (!name.startsWith(QLatin1String("composer-")))
        return nullptr;
    auto *page = new QWidget;
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    auto *document = new QTextDocument(page);

    ComposerPanelData data;
    data.controls = composerSampleControls(true);
    data.canWrite = true;
    data.attachEnabled = true;
    data.fieldEnabled = true;
    data.sendEnabled = true;
    if (name == QLatin1String("composer-normal")) {
        document->setPlainText(QStringLiteral("雾散了吗？我们什么时候出发"));
    } else if (name == QLatin1String("composer-quoted")) {
        ChatTurn quoted;
        ChatMessagePart part;
        part.kind = ChatPartKind::markdown;
        part.text =
            QStringLiteral("## 今天的路线\n雾还没散，我们分三段走：\n\n1. 东侧石阶，约 40 分钟\n2. "
                           "松林小路，可以看到溪水\n3. 山脊步道，视野最好，但风大，记得带上外套和手套。");
        quoted.bubbles = {ChatBubble{{part}}};
        data.quotedTurn = quoted;
        data.canRemoveQuote = true;
        data.attachments = {
            {composerSampleAttachment("山口的照片.png", 'a', ComposerAttachmentStage::ready), false, true},
            {composerSampleAttachment("路线草图.png", 'b', ComposerAttachmentStage::waiting,
                                      QStringLiteral("安全检查仍在进行，可稍后重试。")),
             true, true},
            {composerSampleAttachment("很长很长的文件名_第二版_最终版_确认版.png", 'c',
                                      ComposerAttachmentStage::uploading),
             false, true},
        };
        data.sendEnabled = false;
        document->setPlainText(QStringLiteral("这段路线\n适合雨后走吗？"));
    } else if (name == QLatin1String("composer-streaming")) {
        data.controls = composerSampleControls(false);
        data.running = true;
        data.attachEnabled = false;
        data.fieldEnabled = false;
        data.sendEnabled = false;
        data.attachments = {
            {composerSampleAttachment("路线草图.png", 'b', ComposerAttachmentStage::failed,
                                      QStringLiteral("附件上传失败，请重试。")),
             true, false},
        };
    } else if (name == QLatin1String("composer-banner")) {
        data.statusMessage =
            QStringLiteral("流式连接已中断。回复任务不会自动重提，可从最后一个事件继续接收。");
        data.canResume = true;
        data.controls = composerSampleControls(false);
        data.running = true;
        data.attachEnabled = false;
        data.fieldEnabled = false;
        data.sendEnabled = false;
    } else if (name == QLatin1String("composer-full")) {
        using S = ComposerAttachmentStage;
        const S stages[] = {S::ready, S::ready, S::checking, S::uploading, S::ready, S::waiting};
        for (int i = 0; i < 18; ++i) {
            const QString file = QStringLiteral("山口照片_%1.png").arg(i + 1, 2, 10, QLatin1Char('0'));
            const S stage = stages[i % 6];
            data.attachments.append(
                {composerSampleAttachment(file.toUtf8().constData(), "0123456789abcdefgh"[i], stage),
                 stage == S::waiting, true});
        }
        data.attachEnabled = false;
        data.sendEnabled = false;
        document->setPlainText(QStringLiteral("这些是今天路上拍的照片"));
    } else if (name == QLatin1String("composer-archived")) {
        data.statusMessage = QStringLiteral("已停止生成。");
        data.archived = true;
    } else if (name == QLatin1String("composer-no-model")) {
        data.controls.reset();
        data.canWrite = false;
    } else if (name == QLatin1String("composer-choose-model")) {
        // A connection without a usable model, among others that have one.
        data.controls->selectedModel = AiServiceModel{};
        data.controls->models.clear();
        data.canWrite = false;
    } else {
        delete page;
        return nullptr;
    }
    // Callbacks that do nothing: a control without one would not be offered.
    ComposerPanelCallbacks callbacks;
    callbacks.onResume = [] {};
    auto *panel = new ComposerPanel(document, std::move(callbacks), page);
    panel->setData(data);
    column->addWidget(panel);
    return page;
}

} // namespace ovrel::render
