/*
 * Sets text through SystemClipboard and reads it back through Qt, expecting line breaks, Markdown
 * marks and joined emoji to survive.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

TEST(SystemClipboard, PutsPlainTextOnTheClipboardAndChecksItArrived)
{
    SystemClipboard clipboard;
    const QString text = QStringLiteral("第一段\n\n**第二段**👨‍👩‍👧");
    EXPECT_NO_THROW(clipboard.setText(text));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}

} // namespace
} // namespace ovrel
