#pragma once

#include <QWidget>

namespace ovrel {

// A one-pixel rule in a colour of the theme, read when painting so that it follows a theme switch.
// `indent` leaves that much of a horizontal rule's start blank.
class Divider final : public QWidget
{
public:
    enum class Tone
    {
        outline,
        outlineVariant
    };

    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, Tone tone = Tone::outline,
                     QWidget *parent = nullptr);

    void setIndent(int indent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Tone m_tone;
    int m_indent = 0;
};

} // namespace ovrel
