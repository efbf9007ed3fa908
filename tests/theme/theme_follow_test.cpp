#include "features/account_security/account_security_page.h"
#include "features/account_security/data_privacy_page.h"
#include "features/chat/chat_bubble_views.h"
#include "features/usage/usage_segmented_control.h"
#include "features/usage/usage_views.h"
#include "support/task_runner.h"
#include "theme/theme_controller.h"
#include "widgets/divider.h"
#include "widgets/glyph_icon.h"

#include <QImage>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace ovrel {
namespace {

using test::settle;

bool imageHasColour(const QImage &image, const QColor &colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)).rgb() == colour.rgb() && qAlpha(image.pixel(x, y)) == 255)
                return true;
    return false;
}

QImage painted(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Widgets that made colours of the theme part of themselves when they were built: after a switch
// to the light theme and back they show the colours of the theme in force.
class ThemeFollowTest : public ::testing::Test
{
protected:
    void SetUp() override { applyTheme(OvrelTheme::dark()); }
    void TearDown() override { applyTheme(OvrelTheme::dark()); }
};

struct Case
{
    const char *name;
    std::function<QWidget *()> build;
    // What to compare in the theme in force: an explanation for every mismatch.
    std::function<void(QWidget *, const OvrelColorScheme &)> check;
};

template <typename T> T *child(QWidget *root, const char *key)
{
    auto *found = root->findChild<T *>(QString::fromLatin1(key));
    EXPECT_NE(found, nullptr) << key;
    return found;
}

TEST_F(ThemeFollowTest, AThemeSwitchRestylesWhatWasBuiltFromTheColours)
{
    const Case cases[] = {
        {"segmented control",
         [] {
             return new UsageSegmentedControl(
                 {{QStringLiteral("今日"), std::nullopt}, {QStringLiteral("近 7 天"), std::nullopt}}, 0);
         },
         [](QWidget *widget, const OvrelColorScheme &c) {
             auto *control = static_cast<UsageSegmentedControl *>(widget);
             for (int i = 0; i < control->count(); ++i) {
                 QPushButton *segment = control->segment(i);
                 // The labels were white on pale mint and white on white in the light theme.
                 EXPECT_EQ(segment->palette().color(QPalette::ButtonText), c.text) << i;
             }
         }},
        {"usage error icon", [] { return new UsageInlineError(QStringLiteral("加载失败"), [] {}); },
         [](QWidget *widget, const OvrelColorScheme &c) {
             auto *icon = widget->findChild<GlyphIcon *>();
             ASSERT_NE(icon, nullptr);
             EXPECT_EQ(icon->paintedColor(), c.error);
             EXPECT_TRUE(imageHasColour(painted(icon), c.error));
         }},
        {"usage section header icon", [] { return usageSectionHeader(0xE0F9, QStringLiteral("分组明细")); },
         [](QWidget *widget, const OvrelColorScheme &c) {
             EXPECT_EQ(widget->findChild<GlyphIcon *>()->paintedColor(), c.primary);
         }},
        {"account deletion button and divider", [] { return new DataPrivacyPage(nullptr, {}, nullptr); },
         [](QWidget *widget, const OvrelColorScheme &c) {
             auto *button = child<QPushButton>(widget, "delete-account-button");
             EXPECT_EQ(button->palette().color(QPalette::ButtonText), c.error);
             bool dividerSeen = false;
             // Divider has no meta-object of its own, so findChildren would take every widget.
             for (QWidget *child : widget->findChildren<QWidget *>())
                 if (auto *divider = dynamic_cast<Divider *>(child); divider && divider->isVisible()) {
                     dividerSeen = true;
                     EXPECT_EQ(QColor(painted(divider).pixel(divider->width() / 2, 0)).rgb(),
                               c.outlineVariant.rgb());
                 }
             EXPECT_TRUE(dividerSeen);
         }},
        {"recent sign-in notice",
         [] {
             return new AccountSecurityPage(AuthAccount{QStringLiteral("u-1"), QStringLiteral("林夕")},
                                            nullptr);
         },
         [](QWidget *widget, const OvrelColorScheme &c) {
             auto *notice = child<QWidget>(widget, "account-recent-login-notice");
             const QImage image = painted(notice);
             EXPECT_EQ(QColor(image.pixel(image.width() - 3, image.height() / 2)).rgb(),
                       c.surfaceContainer.rgb());
             EXPECT_EQ(notice->findChild<GlyphIcon *>()->paintedColor(), c.secondary);
         }},
        {"attachment in a reply bubble",
         [] {
             ChatMessagePart part;
             part.kind = ChatPartKind::attachment;
             part.altText = QStringLiteral("报告.pdf");
             return new MessageBubble({part}, false, nullptr);
         },
         [](QWidget *widget, const OvrelColorScheme &c) {
             EXPECT_EQ(widget->findChild<GlyphIcon *>()->paintedColor(), c.text);
         }},
    };
    const OvrelColorScheme light = OvrelTheme::light().colors();
    const OvrelColorScheme dark = OvrelTheme::dark().colors();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        applyTheme(OvrelTheme::dark());
        std::unique_ptr<QWidget> widget(c.build());
        widget->resize(widget->sizeHint().expandedTo(QSize(640, 60)));
        widget->show();
        settle();
        {
            SCOPED_TRACE("built in the dark theme");
            c.check(widget.get(), dark);
        }
        applyTheme(OvrelTheme::light());
        settle();
        {
            SCOPED_TRACE("switched to the light theme");
            c.check(widget.get(), light);
        }
        applyTheme(OvrelTheme::dark());
        settle();
        {
            SCOPED_TRACE("and back to the dark theme");
            c.check(widget.get(), dark);
        }
    }
}

} // namespace
} // namespace ovrel
