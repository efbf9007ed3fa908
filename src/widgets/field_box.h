#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace ovrel {

// Where a filled field's editor and floating label sit in its box, single- and multi-line alike.
inline constexpr int fieldEditTop = 26;
inline constexpr int fieldFloatingLabelTop = 8;

// The colour a field's box is filled with: the surface of forms, or the page's own background.
enum class FieldFill
{
    surface,
    page
};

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
    FieldFill fill = FieldFill::surface;
    // The theme's field radius when none.
    std::optional<int> radius;
};

// Paints a text field's filled, outlined box and its label on `box`.
void paintFieldBox(QWidget *box, const FieldBoxLook &look);

// Makes `editor` (a QLineEdit or a QPlainTextEdit) the bare editor of a painted field box: no frame
// or background of its own, no native focus rectangle.
void prepareFieldEditor(QWidget *editor);

// The placeholder a labelled field shows: its hint, but only while the label floats out of the way.
QString fieldPlaceholder(bool labelFloating, const QString &label, const QString &hint);

// The painted box a field's editor sits in: its border follows the editor's focus, and a click on
// the box's padding puts the focus in the editor. A field with a label says so in look().
class FieldBox : public QWidget
{
public:
    explicit FieldBox(QWidget *parent);

    QWidget *editor() const { return m_editor; }
    void setEditor(QWidget *editor);
    // Off: a click on the padding goes on to the box's parent, and the box keeps its parent's cursor.
    void setFocusOnClick(bool focusOnClick);

protected:
    // An unlabelled box; `focused` is the editor's focus.
    virtual FieldBoxLook look() const;

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_editor = nullptr;
    bool m_focusOnClick = true;
};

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
