/*
 * Gives list tests an in-memory model, simple rows of markdown texts and mouse input aimed at text
 * positions. The list asks FakeDelegate for keys, revisions and views, and bindView() hands a
 * row's texts to the TextColumnItem that shows them. Tests edit the public rows directly and then
 * have to tell the list. pointOf() yields the viewport coordinates that sendMouse() and drag()
 * take, so a point must be computed again after scrolling or a new layout.
 */
#pragma once

#include "widgets/markdown/selectable_list_view.h"
#include "widgets/markdown/selectable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMouseEvent>
#include <QTextBlock>
#include <QVBoxLayout>
#include <string>
#include <vector>

namespace ovrel::test {

// Texts compared as UTF-8, so a failure prints readably.
inline std::string utf8(const QString &text)
{
    return text.toStdString();
}

// One row: a column of texts, as a message bubble holds its parts.
class TextColumnItem final : public SelectableListItem
{
public:
    TextColumnItem()
    {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(12, 6, 12, 6);
        m_layout->setSpacing(4);
    }

    // Widgets are reused and the pool only grows: going from three texts to one leaves two hidden
    // and cleared, with m_count at 1. This overload hides QWidget::show(), which cannot be called
    // without qualification on this type.
    void show(const QStringList &texts)
    {
        while (m_texts.size() < texts.size()) {
            auto *text = new SelectableText(this);
            text->setImageLoader(nullptr);
            m_layout->addWidget(text);
            m_texts.append(text);
        }
        for (int i = 0; i < m_texts.size(); ++i) {
            m_texts[i]->setVisible(i < texts.size());
            if (i < texts.size())
                m_texts[i]->setContent(TextKind::markdown, texts[i]);
            else
                m_texts[i]->clear();
        }
        m_count = static_cast<int>(texts.size());
    }

    // The hidden spares are left out, so they take no part in a selection.
    QList<SelectableText *> selectableTexts() const override { return m_texts.mid(0, m_count); }
    void release() override
    {
        for (SelectableText *text : std::as_const(m_texts))
            text->clear();
    }

    int menuRequests = 0;

protected:
    void itemContextMenu(const QPoint &) override { ++menuRequests; }

private:
    QVBoxLayout *m_layout;
    QList<SelectableText *> m_texts;
    int m_count = 0;
};

struct FakeRow
{
    QString key;
    // Give it another value when the row changes under the same key, so that the list binds it
    // anew.
    quint64 revision = 1;
    QStringList texts;
};

class FakeDelegate final : public SelectableListDelegate
{
public:
    std::vector<FakeRow> rows;
    // Counts bindView() calls, so a test can tell a row bound again from one left alone.
    int binds = 0;
    bool atEnd = false;

    int count() const override { return static_cast<int>(rows.size()); }
    // The row is not checked; it must lie in 0 to count() - 1.
    QString key(int row) const override { return rows[static_cast<size_t>(row)].key; }
    quint64 revision(int row) const override { return rows[static_cast<size_t>(row)].revision; }
    // Every row gets the same type of view, which is what makes the static_cast in bindView()
    // valid.
    SelectableListItem *createView(int) override { return new TextColumnItem(); }
    void bindView(SelectableListItem *view, int row) override
    {
        ++binds;
        static_cast<TextColumnItem *>(view)->show(rows[static_cast<size_t>(row)].texts);
    }
    // One guess for every row and width, so real heights usually differ and the list has to
    // correct for them.
    int estimatedHeight(int, int) const override { return 60; }
    bool opensAtEnd() const override { return atEnd; }
};

// The viewport position of a text position (the middle of its line, at its cursor x).
inline QPoint pointOf(SelectableListView &list, SelectableText *text, int position)
{
    // Lines count from the start of their block: position 7 in a block starting at 5 is 2 within
    // it. The block's origin is then added to get document coordinates. mapTo() needs the text to
    // be a descendant of the viewport, so its row must have a view.
    const QTextDocument *document = text->document();
    const QTextBlock block = document->findBlock(position);
    const QTextLayout *layout = block.layout();
    const QTextLine line = layout->lineForTextPosition(position - block.position());
    const QPointF origin = document->documentLayout()->blockBoundingRect(block).topLeft();
    const QPointF local(origin.x() + line.cursorToX(position - block.position()),
                        origin.y() + line.y() + line.height() / 2);
    return text->mapTo(list.viewport(), local.toPoint());
}

// A mouse event delivered as the window would: to the widget under the point, propagating up.
inline void sendMouse(SelectableListView &list, QEvent::Type type, const QPoint &viewportPosition,
                      Qt::MouseButton button, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = list.viewport()->childAt(viewportPosition);
    if (!target)
        target = list.viewport();
    const QPoint local = target->mapFrom(list.viewport(), viewportPosition);
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

inline void drag(SelectableListView &list, const QPoint &from, const QPoint &to)
{
    // Moves carry NoButton because no button changes, with the left one listed as held; the
    // release lists none. Each event goes to the widget under its own point, so a drag across rows
    // reaches several texts.
    sendMouse(list, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(list, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    sendMouse(list, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    sendMouse(list, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

} // namespace ovrel::test
