#pragma once

#include "theme/ovrel_theme.h"
#include "widgets/markdown/markdown_style.h"

#include <QColor>

namespace ovrel::test {

// The light theme with a link colour no theme uses, so tests can tell links apart.
inline MarkdownStyle markdownTestStyle()
{
    return MarkdownStyle::fromTheme(OvrelTheme::light(), QColor(0x12, 0x34, 0x56));
}

} // namespace ovrel::test
