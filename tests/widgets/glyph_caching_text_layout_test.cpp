#include "widgets/glyph_caching_text_layout.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <functional>
#include <gtest/gtest.h>
#include <utility>

namespace ovrel {
namespace {

const QString sentence = QStringLiteral("这是一段很长的草稿，mixed with Latin words, 用来测试输入时的排版。");

// An editor over its own document, laid out by the caching layout or by Qt's own.
struct Editor
{
    explicit Editor(bool caching)
    {
        if (caching)
            document.setDocumentLayout(new GlyphCachingTextLayout(&document));
        else
            document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
        edit.setDocument(&document);
        // No focus, so that no cursor blinks into the pictures.
        edit.setFocusPolicy(Qt::NoFocus);
        edit.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        edit.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit.resize(420, 260);
        edit.show();
    }

    QTextDocument document;
    QPlainTextEdit edit;
};

// Every line of every paragraph: where it starts, how long it is and how wide it is drawn.
QList<QList<qreal>> lines(const QTextDocument &document)
{
    QList<QList<qreal>> all;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            all.append({qreal(block.blockNumber()), qreal(line.textStart()), qreal(line.textLength()),
                        line.naturalTextWidth()});
        }
    }
    return all;
}

// Types `text` key by key, whatever its characters.
void type(QWidget *target, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
    }
}

QImage shot(QPlainTextEdit &edit)
{
    QCoreApplication::processEvents();
    return edit.grab().toImage();
}

// Kept glyphs change neither the lines nor a pixel: after each step, the editor over the caching layout
// shows what an editor over Qt's own shows. Steps that change the text, its font, its wrap and its
// width, in a long paragraph and in short ones.
TEST(GlyphCachingTextLayoutTest, ShowsWhatThePlainLayoutShowsAfterEveryEdit)
{
    Editor cached(true);
    Editor plain(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cached.edit));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain.edit));
    const std::pair<const char *, std::function<void(QPlainTextEdit &)>> steps[] = {
        {"a long draft", [](QPlainTextEdit &e) { e.setPlainText(sentence.repeated(60)); }},
        {"typed at its end",
         [](QPlainTextEdit &e) {
             e.moveCursor(QTextCursor::End);
             type(&e, QStringLiteral("abc 字"));
         }},
        {"typed in its middle",
         [](QPlainTextEdit &e) {
             QTextCursor cursor = e.textCursor();
             cursor.setPosition(1500);
             cursor.insertText(QStringLiteral("插入 inserted "));
         }},
        {"removed from its start",
         [](QPlainTextEdit &e) {
             QTextCursor cursor = e.textCursor();
             cursor.setPosition(0);
             cursor.setPosition(37, QTextCursor::KeepAnchor);
             cursor.removeSelectedText();
         }},
        {"split by a line break",
         [](QPlainTextEdit &e) {
             QTextCursor cursor = e.textCursor();
             cursor.setPosition(900);
             cursor.insertText(QStringLiteral("\n"));
         }},
        {"pasted paragraphs",
         [](QPlainTextEdit &e) {
             e.moveCursor(QTextCursor::End);
             e.insertPlainText(QStringLiteral("\n") + sentence.repeated(30) + QStringLiteral("\n短\n") +
                               sentence.repeated(20));
         }},
        {"undone", [](QPlainTextEdit &e) { e.undo(); }},
        {"typed at its start",
         [](QPlainTextEdit &e) {
             e.moveCursor(QTextCursor::Start);
             type(&e, QStringLiteral("开头 start "));
         }},
        {"joined to the line before by a delete at a line's start",
         [](QPlainTextEdit &e) {
             QTextCursor cursor = e.textCursor();
             cursor.setPosition(e.document()->firstBlock().layout()->lineAt(3).textStart());
             cursor.deletePreviousChar();
             cursor.deletePreviousChar();
         }},
        {"a right-to-left run in its middle",
         [](QPlainTextEdit &e) {
             QTextCursor cursor = e.textCursor();
             cursor.setPosition(700);
             cursor.insertText(QStringLiteral(" שלום עולם مرحبا بالعالم "));
         }},
        {"a paragraph without spaces, cut in its middle",
         [](QPlainTextEdit &e) {
             e.moveCursor(QTextCursor::End);
             e.insertPlainText(QStringLiteral("\n") +
                               QStringLiteral("这是一段很长的草稿，用来测试输入时的排版开销。").repeated(40));
             QTextCursor cursor = e.textCursor();
             cursor.setPosition(e.document()->lastBlock().position() + 400);
             cursor.setPosition(cursor.position() + 30, QTextCursor::KeepAnchor);
             cursor.removeSelectedText();
         }},
        {"a larger font",
         [](QPlainTextEdit &e) {
             QFont font = e.font();
             font.setPixelSize(22);
             e.setFont(font);
         }},
        {"wrapped anywhere", [](QPlainTextEdit &e) { e.setWordWrapMode(QTextOption::WrapAnywhere); }},
        {"narrower", [](QPlainTextEdit &e) { e.resize(300, 260); }},
        {"scrolled to its end", [](QPlainTextEdit &e) { e.moveCursor(QTextCursor::End); }},
    };
    for (const auto &[name, step] : steps) {
        step(cached.edit);
        step(plain.edit);
        EXPECT_EQ(cached.document.toPlainText(), plain.document.toPlainText()) << name;
        EXPECT_EQ(lines(cached.document), lines(plain.document)) << name;
        EXPECT_EQ(shot(cached.edit), shot(plain.edit)) << name;
    }
}

// What the editor's window holds now, as the screen shows it (not painted anew, as grab() would).
QImage onScreen(QPlainTextEdit &edit)
{
    QCoreApplication::processEvents();
    return edit.screen()->grabWindow(edit.winId()).toImage();
}

// The rectangles the viewport is asked to paint.
struct PaintLog : QObject
{
    QList<QRect> rects;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            rects.append(static_cast<QPaintEvent *>(event)->rect());
        return false;
    }
};

// An edit inside a long paragraph repaints only the lines it can have changed, and the window then
// holds what a repaint of everything shows: edits at the end, in a line, at a line's start (where the
// break before it can move), joining two lines, far above the view, and ones that add or take a line.
TEST(GlyphCachingTextLayoutTest, RepaintsOnlyTheChangedLines)
{
    Editor editor(true);
    QPlainTextEdit &edit = editor.edit;
    GlyphCachingTextLayout::repaintOnlyChangedLines(&edit);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    edit.setPlainText(sentence.repeated(60));
    edit.moveCursor(QTextCursor::End);
    onScreen(edit);
    PaintLog log;
    edit.viewport()->installEventFilter(&log);

    const auto lineStartInView = [&edit](int fromBottom) {
        const QTextBlock block = edit.document()->firstBlock();
        const QTextLine last = block.layout()->lineForTextPosition(block.length() - 1);
        return block.position() + block.layout()->lineAt(last.lineNumber() - fromBottom).textStart();
    };
    const auto at = [&edit](int position) {
        QTextCursor cursor = edit.textCursor();
        cursor.setPosition(position);
        return cursor;
    };
    const std::pair<const char *, std::function<void()>> steps[] = {
        {"a key at the end", [&] { type(&edit, QStringLiteral("字")); }},
        {"keys at the end past a line's end",
         [&] { type(&edit, QStringLiteral("继续输入 more words ").repeated(6)); }},
        {"typed inside a line in view",
         [&] { at(lineStartInView(2) + 5).insertText(QStringLiteral("插入")); }},
        {"a comma at a line's start", [&] { at(lineStartInView(3)).insertText(QStringLiteral("，")); }},
        {"a delete at a line's start", [&] { at(lineStartInView(2)).deletePreviousChar(); }},
        {"a selection removed in view",
         [&] {
             QTextCursor cursor = at(lineStartInView(3) + 2);
             cursor.setPosition(cursor.position() + 9, QTextCursor::KeepAnchor);
             cursor.removeSelectedText();
         }},
        {"typed far above the view", [&] { at(40).insertText(QStringLiteral("早")); }},
        {"removed far above the view", [&] { at(40).deleteChar(); }},
        {"a line's worth typed in the middle", [&] { at(1200).insertText(sentence.repeated(2)); }},
    };
    for (const auto &[name, step] : steps) {
        log.rects.clear();
        step();
        const QImage shown = onScreen(edit);
        ASSERT_FALSE(log.rects.isEmpty()) << name;
        edit.viewport()->update();
        EXPECT_EQ(shown, onScreen(edit)) << name;
    }

    // A key at the end repaints its line and the one before, not every line in view.
    edit.moveCursor(QTextCursor::End);
    onScreen(edit);
    log.rects.clear();
    type(&edit, QStringLiteral("字"));
    onScreen(edit);
    int painted = 0;
    for (const QRect &rect : log.rects)
        painted = qMax(painted, rect.height());
    EXPECT_LT(painted, edit.viewport()->height() / 2);
}

// A paragraph keeps its glyphs from the given length on, however it got there; a short one does not.
TEST(GlyphCachingTextLayoutTest, LongParagraphsKeepTheirGlyphs)
{
    Editor editor(true);
    const int length = GlyphCachingTextLayout::cachedFromLength;
    editor.edit.setPlainText(QString(length - 2, QLatin1Char('x')) + QStringLiteral("\n短\n") +
                             QString(length, QLatin1Char('y')));
    const QTextDocument &document = editor.document;
    EXPECT_FALSE(document.findBlockByNumber(0).layout()->cacheEnabled());
    EXPECT_FALSE(document.findBlockByNumber(1).layout()->cacheEnabled());
    EXPECT_TRUE(document.findBlockByNumber(2).layout()->cacheEnabled());

    // Typed past the length.
    QTextCursor cursor(editor.document.findBlockByNumber(0));
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor.edit.setTextCursor(cursor);
    type(&editor.edit, QStringLiteral("ab"));
    EXPECT_TRUE(document.findBlockByNumber(0).layout()->cacheEnabled());

    // A long paragraph pasted in the middle of a short one, and the short rest after it.
    cursor.setPosition(document.findBlockByNumber(1).position() + 1);
    cursor.insertText(QStringLiteral("\n") + QString(length, QLatin1Char('z')) + QStringLiteral("\n"));
    ASSERT_EQ(document.blockCount(), 5);
    EXPECT_FALSE(document.findBlockByNumber(1).layout()->cacheEnabled());
    EXPECT_TRUE(document.findBlockByNumber(2).layout()->cacheEnabled());
    EXPECT_FALSE(document.findBlockByNumber(3).layout()->cacheEnabled());

    // A document that had its text before the layout came.
    QTextDocument filled(QString(length, QLatin1Char('w')));
    filled.setDocumentLayout(new GlyphCachingTextLayout(&filled));
    EXPECT_TRUE(filled.firstBlock().layout()->cacheEnabled());
}

} // namespace
} // namespace ovrel
