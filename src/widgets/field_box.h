#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace ovrel {

// What the filled box of a text field shows: its border and, when `label` is not empty, the label,
// small in `floatingArea` while it floats, else in `restingArea`.
struct FieldBoxLook
{
    bool focused = false;
    bool failed = false;
    QString label;
    bool floating = false;
    QRect floatingArea;
    QRect restingArea;
};

// Paints a text field's filled, outlined box and its label on `box`.
void paintFieldBox(QWidget *box, const FieldBoxLook &look);

// The line under a text field: the helper text, or the error in its place, and a counter.
class FieldBottomLine : public QWidget
{
public:
    explicit FieldBottomLine(QWidget *field);

    // The counter shows "length/limit" while the limit is above 0; the line hides when empty.
    void showState(const std::optional<QString> &error, const QString &helper, qsizetype length, int limit);

private:
    QLabel *m_helper;
    QLabel *m_counter;
};

} // namespace ovrel
