/*
 * Creates labels that show their text literally, and prepares strings for one-line display and
 * tooltips. The label makers share setUpLabel and differ in what they tell assistive technologies.
 */
#include "widgets/plain_text.h"

#include "widgets/accessibility.h"

#include <QTextDocument>

namespace ovrel {

namespace {

QLabel *setUpLabel(QLabel *label, const QString &text, TextRole role, Tone tone)
{
    // Without this QLabel would guess the format and could render markup found in the text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    setTextRole(label, role);
    if (tone != Tone::normal)
        setTone(label, tone);
    return label;
}

} // namespace

QLabel *makeLabel(const QString &text, TextRole role, Tone tone, QWidget *parent)
{
    return setUpLabel(new QLabel(parent), text, role, tone);
}

QLabel *makeHeading(const QString &text, TextRole role, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setAccessibleRole(label, QAccessible::Heading);
    return setUpLabel(label, text, role, Tone::normal);
}

QLabel *makeLiveLabel(const QString &text, TextRole role, Tone tone, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The label is made live before it gets its text, and the initial text is then announced
    // explicitly.
    makeLiveText(label);
    setUpLabel(label, text, role, tone);
    announceLiveText(label, text);
    return label;
}

// Puts a word joiner, which forbids a line break, between characters: "abc" becomes 5 units. The
// result is for display, as it no longer equals the input.
QString keptOnOneLine(const QString &text)
{
    constexpr char16_t wordJoiner = 0x2060;
    QString joined;
    joined.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Never between the two halves of a surrogate pair.
        if (i > 0 && !text.at(i).isLowSurrogate())
            joined.append(QChar(wordJoiner));
        joined.append(text.at(i));
    }
    return joined;
}

void setPlainToolTip(QWidget *widget, const QString &text)
{
    // Tooltips render text that looks like markup, so such text is escaped first; other text
    // passes unchanged.
    widget->setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal)
                                                 : text);
}

} // namespace ovrel
