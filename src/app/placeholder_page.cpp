#include "app/placeholder_page.h"

#include "navigation/navigator.h"
#include "widgets/buttons.h"
#include "widgets/empty_section.h"
#include "widgets/glyph_icon.h"
#include "widgets/page_frame.h"

#include <QVBoxLayout>

namespace ovrel {
namespace {
constexpr char32_t constructionGlyph = 0xE0F9; // info
constexpr char32_t backGlyph = 0xE048;         // arrow-left
} // namespace

PlaceholderPage::PlaceholderPage(const QString &title, Navigator *navigator, QString fallbackLocation,
                                 QWidget *parent)
    : QWidget(parent), m_navigator(navigator), m_fallback(std::move(fallbackLocation))
{
    setObjectName(QStringLiteral("placeholder-page"));
    // Stays empty without a navigator, so the frame of a tab page shows no button.
    QList<QWidget *> actions;
    if (m_navigator) {
        auto *back = new OvrelButton(ButtonKind::outlined, QStringLiteral("返回"));
        back->setObjectName(QStringLiteral("placeholder-back-button"));
        back->setGlyph(backGlyph);
        // Needs no null test, as the button exists only with a navigator, which must outlive the
        // page. A page opened directly has nothing to pop: with the fallback "/conversations", for
        // example, the click goes there.
        connect(back, &QPushButton::clicked, this, [this] {
            if (m_navigator->canPop())
                m_navigator->pop();
            else
                m_navigator->go(m_fallback);
        });
        actions.append(back);
    }
    auto *section = new EmptySection(constructionGlyph, notice, QStringLiteral("现在可以先使用其他功能。"));
    section->setObjectName(QStringLiteral("placeholder-notice"));
    auto *frame =
        new PageFrame(title, QStringLiteral("这一页将在后续版本中提供。"), actions, section, 920, this);
    buildPageScaffold(this, {}).layout->addWidget(frame);
}

} // namespace ovrel

#include "moc_placeholder_page.cpp"
