#pragma once

// The "markdown-gallery" page of render_page: every construct of rendered message text in reply and
// user bubbles, inside the selectable list, with a selection across items.

#include "theme/theme_controller.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/markdown/selectable_text.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace ovrel::gallery {

struct Part
{
    TextKind kind;
    QString text;
};

struct Message
{
    QString key;
    bool mine = false;
    std::vector<Part> parts;
};

class Bubble final : public QWidget
{
public:
    explicit Bubble(bool mine, QWidget *parent) : QWidget(parent), m_mine(mine)
    {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(14, 10, 14, 10);
        m_layout->setSpacing(3);
    }
    QVBoxLayout *column() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const OvrelColorScheme &c = currentTheme().colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, m_mine ? c.primary : c.surfaceContainer);
        if (!m_mine) {
            painter.setPen(QPen(c.outline, 1));
            painter.drawPath(path);
        }
    }

private:
    bool m_mine;
    QVBoxLayout *m_layout;
};

class MessageItem final : public SelectableListItem
{
public:
    explicit MessageItem(int laneWidth) : m_laneWidth(laneWidth)
    {
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(16, 0, 16, 14);
    }

    void show(const Message &message)
    {
        while (QLayoutItem *item = m_row->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_texts.clear();
        auto *bubble = new Bubble(message.mine, this);
        bubble->setMaximumWidth(m_laneWidth);
        const QColor color = message.mine ? currentTheme().colors().onPrimary : currentTheme().colors().text;
        for (const Part &part : message.parts) {
            auto *text = new SelectableText(bubble);
            text->setTextColor(color);
            text->setContent(part.kind, part.text);
            bubble->column()->addWidget(text);
            m_texts.append(text);
        }
        if (message.mine)
            m_row->addStretch(1);
        m_row->addWidget(bubble, 0);
        if (!message.mine)
            m_row->addStretch(1);
    }

    QList<SelectableText *> selectableTexts() const override { return m_texts; }

private:
    int m_laneWidth;
    QHBoxLayout *m_row;
    QList<SelectableText *> m_texts;
};

class Delegate final : public SelectableListDelegate
{
public:
    std::vector<Message> messages;
    int laneWidth = 600;

    int count() const override { return static_cast<int>(messages.size()); }
    QString key(int row) const override { return messages[static_cast<size_t>(row)].key; }
    quint64 revision(int) const override { return 1; }
    SelectableListItem *createView(int) override { return new MessageItem(laneWidth); }
    void bindView(SelectableListItem *view, int row) override
    {
        static_cast<MessageItem *>(view)->show(messages[static_cast<size_t>(row)]);
    }
};

inline QString sampleImage()
{
    QImage image(360, 120, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 360, 120);
    gradient.setColorAt(0, QColor(0x22, 0x6B, 0x49));
    gradient.setColorAt(1, QColor(0x1F, 0x6F, 0x88));
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 360, 120), 10, 10);
    painter.fillPath(path, gradient);
    painter.setPen(Qt::white);
    QFont font = OvrelTheme::font(TextRole::titleLarge);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 360, 120), Qt::AlignCenter, QStringLiteral("内嵌图片 data:image/png"));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

inline std::vector<Message> sampleMessages()
{
    return {
        Message{QStringLiteral("m1"),
                true,
                {{TextKind::quote, QStringLiteral("上一条回复里提到的“软换行”\n具体是什么意思？")},
                 {TextKind::markdown,
                  QStringLiteral("帮我整理一下 **Markdown** 的常用写法，\n这一行是软换行之后的第二行。")}}},
        Message{
            QStringLiteral("m2"),
            false,
            {{TextKind::markdown,
              QStringLiteral(
                  "# 一级标题\n## 二级标题\n### 三级标题\n\n"
                  "段落里有*斜体*、**粗体**、~~删除线~~、`行内代码` 和[一个链接](https://example.com)。"
                  "自动链接 www.example.com、https://example.com/路径 与 someone@example.com 都不会被打开。\n"
                  "软换行在这里断开，硬换行也一样：  \n实体 &amp; &copy; &#x1F600; &nosuch; 原样处理，"
                  "<b>原始 HTML</b> 保持为文字。")}}},
        Message{QStringLiteral("m3"),
                false,
                {{TextKind::markdown,
                  QStringLiteral(
                      "- 第一项\n- 第二项\n  - 嵌套的项目\n    - 更深一层\n- 第三项\n\n"
                      "3. 从三开始的有序列表\n4. 第四步\n\n- [ ] 尚未完成的任务\n- [x] 已完成的任务")}}},
        Message{QStringLiteral("m4"),
                false,
                {{TextKind::markdown,
                  QStringLiteral("```cpp\n// 计算总和\nint sum(const std::vector<int> &v) {\n"
                                 "    return std::accumulate(v.begin(), v.end(), 0);\n}\n```\n\n"
                                 "> 引用的一段话，\n> 可以有多行。\n>\n> > 嵌套的引用也有自己的竖线。\n\n"
                                 "    缩进的代码块\n    第二行")}}},
        Message{
            QStringLiteral("m5"),
            false,
            {{TextKind::markdown,
              QStringLiteral("| 左对齐 | 居中 | 右对齐 |\n|:--|:--:|--:|\n| 苹果 | 3 个 | ¥12.50 |\n"
                             "| 香蕉 | 12 个 | ¥8.00 |\n\n---\n\n![一张内嵌图片](") +
                  sampleImage() +
                  QStringLiteral(")\n\n本地文件不会被读取：![本地图片的替代文字](file:///C:/secret.png)")}}},
        Message{QStringLiteral("m6"),
                false,
                {{TextKind::code, QStringLiteral("$ ovrelchat --version\nOvrelChat 0.1.0")},
                 {TextKind::quote, QStringLiteral("引用部分使用中号正文和左侧竖线。")},
                 {TextKind::markdown,
                  QStringLiteral(
                      "中文与表情：你好👨‍👩‍👧‍👦，今天天气不错😀。")}}},
        Message{QStringLiteral("m7"), true, {{TextKind::markdown, QStringLiteral("谢谢！`代码`也很清楚。")}}},
    };
}

// The list with the sample messages and a selection from the middle of the first user message to
// the middle of the first reply.
inline QWidget *makeGallery(int width)
{
    auto *page = new QWidget();
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, currentTheme().colors().pageBackground);
    page->setPalette(palette);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 16, 0, 0);
    auto *delegate = new Delegate();
    delegate->messages = sampleMessages();
    delegate->laneWidth = std::min(760, static_cast<int>(0.86 * (width - 32)));
    auto *list = new SelectableListView(delegate, page);
    list->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    layout->addWidget(list);
    QObject::connect(page, &QObject::destroyed, [delegate] { delete delegate; });
    list->setObjectName(QStringLiteral("markdown-gallery-list"));
    return page;
}

inline void selectAcross(QWidget *page)
{
    auto *list = page->findChild<SelectableListView *>(QStringLiteral("markdown-gallery-list"));
    list->reload();
    list->setSelection(SelectionPoint{QStringLiteral("m1"), 1, 17},
                       SelectionPoint{QStringLiteral("m2"), 0, 30});
}

} // namespace ovrel::gallery
