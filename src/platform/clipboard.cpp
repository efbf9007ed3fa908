#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ovrel {

void SystemClipboard::setText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw ClipboardError("no clipboard");
    clipboard->setText(text, QClipboard::Clipboard);
    if (clipboard->text(QClipboard::Clipboard) != text)
        throw ClipboardError("the clipboard did not take the text");
}

} // namespace ovrel
