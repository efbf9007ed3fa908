#pragma once

#include "widgets/markdown/markdown_document.h"
#include "widgets/markdown/markdown_style.h"

#include <QString>

class QTextDocument;

namespace ovrel {

class MarkdownImageLoader;

// Renders message text into a QTextDocument through a QTextCursor: Markdown parsed by md4c
// (GitHub dialect, raw HTML kept as text), code and quote parts as they stand.
class MarkdownRenderer
{
public:
    // Clears `document` and fills it. Images come from `images` (none: every image shows its
    // alternative text); `waiting` is rendered again when an image it shows as text arrives.
    static void render(QTextDocument *document, TextKind kind, const QString &source,
                       const MarkdownStyle &style, MarkdownImageLoader *images = nullptr,
                       MarkdownDocument *waiting = nullptr);

    // The text of an entity reference ("&amp;", "&#x1F600;"): numeric ones that are 0, surrogates or
    // beyond U+10FFFF give U+FFFD; unknown names stay as written.
    static QString decodeEntity(QStringView entity);
};

} // namespace ovrel
