#pragma once

#include <QString>
#include <stdexcept>

namespace ovrel {

// The system clipboard, plain text only.
class TextClipboard
{
public:
    virtual ~TextClipboard() = default;
    // Throws ClipboardError when the text did not reach the clipboard.
    virtual void setText(const QString &text) = 0;
};

class ClipboardError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// QClipboard of the running application. It reports no failure of its own (another program may
// hold the clipboard on Windows), so the text is read back and compared.
class SystemClipboard final : public TextClipboard
{
public:
    void setText(const QString &text) override;
};

} // namespace ovrel
