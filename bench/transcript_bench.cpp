// Transcript list: 1,000 Markdown messages (code blocks, lists, Chinese text) handed to the
// selectable list until it can paint its end at 900 px wide. Run with the release preset;
// scripts/bench reports the median of the repetitions.

#include "theme/theme_controller.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/markdown/selectable_text.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

using namespace ovrel;

class MessageView final : public SelectableListItem
{
public:
    MessageView()
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(30, 10, 30, 24);
        m_text = new SelectableText(this);
        m_text->setImageLoader(nullptr);
        layout->addWidget(m_text);
    }
    void show(const QString &markdown) { m_text->setContent(TextKind::markdown, markdown); }
    QList<SelectableText *> selectableTexts() const override { return {m_text}; }
    void release() override { m_text->clear(); }

private:
    SelectableText *m_text;
};

class Messages final : public SelectableListDelegate
{
public:
    std::vector<QString> texts;

    int count() const override { return static_cast<int>(texts.size()); }
    QString key(int row) const override { return QString::number(row); }
    quint64 revision(int) const override { return 1; }
    SelectableListItem *createView(int) override { return new MessageView(); }
    void bindView(SelectableListItem *view, int row) override
    {
        static_cast<MessageView *>(view)->show(texts[static_cast<size_t>(row)]);
    }
    int estimatedHeight(int, int) const override { return 160; }
};

std::vector<QString> sampleTexts()
{
    std::vector<QString> texts;
    for (int i = 0; i < 1000; ++i) {
        switch (i % 4) {
        case 0:
            texts.push_back(
                QStringLiteral("第 %1 条：好的，我们先把需求整理一下。\n这里是软换行之后的第二行，"
                               "包含**粗体**、*斜体*和 `行内代码`。")
                    .arg(i));
            break;
        case 1:
            texts.push_back(
                QStringLiteral(
                    "下面是示例代码：\n\n```cpp\n// 第 %1 段\nint sum(const std::vector<int> &v)\n{\n"
                    "    return std::accumulate(v.begin(), v.end(), 0);\n}\n```\n\n运行后会输出总和。")
                    .arg(i));
            break;
        case 2:
            texts.push_back(
                QStringLiteral(
                    "步骤：\n\n1. 打开设置页面\n2. 选择“AI 服务”\n   - 填写地址\n   - 填写密钥\n3. 保存\n\n"
                    "- [x] 已完成第 %1 项\n- [ ] 待确认")
                    .arg(i));
            break;
        default:
            texts.push_back(
                QStringLiteral(
                    "> 引用上一条回复\n\n这是一个比较长的中文段落，用来测试换行与排版在窄宽度下的表现。"
                    "人工智能助手会根据上下文给出回答，第 %1 条消息。")
                    .arg(i));
            break;
        }
    }
    return texts;
}

void BM_ThousandMessagesToTheEnd(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    Messages messages;
    messages.texts = sampleTexts();
    QImage frame(900, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        SelectableListView list(&messages);
        list.resize(900, 800);
        list.reload();
        list.scrollToEnd(false);
        QPainter painter(&frame);
        list.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(frame.bits());
        state.PauseTiming();
        if (list.verticalScrollBar()->value() != list.verticalScrollBar()->maximum())
            state.SkipWithError("the list did not reach its end");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ThousandMessagesToTheEnd)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
