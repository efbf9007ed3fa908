#pragma once

#include "theme/ovrel_theme.h"
#include "theme/styling.h"

#include <QTextEdit>

namespace ovrel {

// Plain text the user can select, shown like a label of `role` and `tone`, that wraps at word
// boundaries and, where one word is wider than the line (an address, a key, a run without spaces),
// inside it: a label would cut such a word at its edge. As tall as its text at its width.
class WrappingText : public QTextEdit
{
    Q_OBJECT

public:
    WrappingText(const QString &text, TextRole role, Tone tone = Tone::normal, QWidget *parent = nullptr);

    QString text() const { return toPlainText(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int m_measuredWidth = -1;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};

} // namespace ovrel
