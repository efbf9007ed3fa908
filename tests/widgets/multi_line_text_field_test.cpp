#include "support/widget_queries.h"
#include "theme/theme_controller.h"
#include "widgets/multi_line_text_field.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

using test::visibleLabelWithText;

const QString smile = QStringLiteral("😀"); // one code point, two UTF-16 units

void commit(QWidget *target, const QString &text)
{
    QInputMethodEvent event(QString(), {});
    event.setCommitString(text);
    QApplication::sendEvent(target, &event);
}

TEST(MultiLineTextFieldTest, CutsToUtf16LimitWithoutSplittingAPair)
{
    struct Case
    {
        QString text;
        int limit;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {QStringLiteral("abcd"), 3, QStringLiteral("abc")},
        {QStringLiteral("ab") + smile, 3, QStringLiteral("ab")},
        {QStringLiteral("a") + smile, 3, QStringLiteral("a") + smile},
        {smile + smile, 3, smile},
        {QStringLiteral("abc"), 0, QStringLiteral("abc")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cutToUtf16Limit(c.text, c.limit), c.expected) << c.text.toStdString() << " " << c.limit;
}

TEST(MultiLineTextFieldTest, TheTextStartsUnderTheLabelAsInASingleLineField)
{
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *multi = new MultiLineTextField(QStringLiteral("描述"), &window);
    auto *single = new TextField(QStringLiteral("名称"), &window);
    column->addWidget(single);
    column->addWidget(multi);
    multi->setText(QStringLiteral("林夏 writes"));
    single->setText(QStringLiteral("林夏 writes"));
    window.resize(480, 300);
    window.show();
    QCoreApplication::processEvents();

    const int padding = currentTheme().shapes().fieldPaddingHorizontal;
    QPlainTextEdit *edit = multi->editor();
    QTextCursor start(edit->document());
    const int multiStart = edit->viewport()->mapTo(multi, edit->cursorRect(start).topLeft()).x();
    EXPECT_EQ(multiStart, padding);
    // The single-line field's text, by where its first glyph is drawn.
    QLineEdit *line = single->lineEdit();
    const QImage shot = line->grab().toImage();
    int firstInk = -1;
    const QRgb background = shot.pixel(0, shot.height() / 2);
    for (int x = 0; x < shot.width() && firstInk < 0; ++x)
        for (int y = 0; y < shot.height(); ++y)
            if (shot.pixel(x, y) != background) {
                firstInk = x;
                break;
            }
    ASSERT_GE(firstInk, 0);
    const QImage multiShot = edit->viewport()->grab().toImage();
    int multiInk = -1;
    const QRgb multiBackground = multiShot.pixel(multiShot.width() - 1, multiShot.height() - 1);
    for (int x = 0; x < multiShot.width() && multiInk < 0; ++x)
        for (int y = 0; y < multiShot.height(); ++y)
            if (multiShot.pixel(x, y) != multiBackground) {
                multiInk = x;
                break;
            }
    ASSERT_GE(multiInk, 0);
    EXPECT_EQ(edit->viewport()->mapTo(multi, QPoint(multiInk, 0)).x(),
              line->mapTo(single, QPoint(firstInk, 0)).x());
}

TEST(MultiLineTextFieldTest, TypedPastedAndCommittedTextStopsAtTheLimit)
{
    QWidget window;
    auto *field = new MultiLineTextField(QStringLiteral("描述"), &window);
    field->setMaxLength(5);
    window.show();
    QPlainTextEdit *edit = field->editor();
    edit->setFocus();

    QTest::keyClicks(edit, QStringLiteral("abcdefg"));
    EXPECT_EQ(field->text(), QStringLiteral("abcde"));
    EXPECT_NE(visibleLabelWithText(&window, QStringLiteral("5/5")), nullptr);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("abcde")); // a new line is a character too

    // Paste replaces the selection, so the room is what the rest leaves.
    field->clear();
    QTest::keyClicks(edit, QStringLiteral("ab"));
    QApplication::clipboard()->setText(QStringLiteral("123456"));
    edit->paste();
    EXPECT_EQ(field->text(), QStringLiteral("ab123"));
    edit->selectAll();
    edit->paste();
    EXPECT_EQ(field->text(), QStringLiteral("12345"));

    // Input-method text is cut the same way; pasting in the middle keeps the tail.
    field->clear();
    commit(edit, QStringLiteral("你好世界啊呀"));
    EXPECT_EQ(field->text(), QStringLiteral("你好世界啊"));
    field->setText(QStringLiteral("ab"));
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(1);
    edit->setTextCursor(cursor);
    QApplication::clipboard()->setText(QStringLiteral("XYZW"));
    edit->paste();
    EXPECT_EQ(field->text(), QStringLiteral("aXYZb"));

    // Programmatic text and a lowered limit are cut too.
    field->setText(QStringLiteral("0123456789"));
    EXPECT_EQ(field->text(), QStringLiteral("01234"));
    field->setMaxLength(3);
    EXPECT_EQ(field->text(), QStringLiteral("012"));
}

TEST(MultiLineTextFieldTest, SurrogatePairAtTheLimitIsKeptOrDroppedWhole)
{
    QWidget window;
    auto *field = new MultiLineTextField(QStringLiteral("描述"), &window);
    field->setMaxLength(4);
    window.show();
    QPlainTextEdit *edit = field->editor();
    edit->setFocus();

    QTest::keyClicks(edit, QStringLiteral("abc"));
    commit(edit, smile); // one unit of room: the pair does not fit
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    QApplication::clipboard()->setText(smile + QStringLiteral("x"));
    edit->paste();
    EXPECT_EQ(field->text(), QStringLiteral("abc"));

    field->setText(QStringLiteral("ab"));
    edit->moveCursor(QTextCursor::End);
    QApplication::clipboard()->setText(smile + smile);
    edit->paste();
    EXPECT_EQ(field->text(), QStringLiteral("ab") + smile);
    EXPECT_NE(visibleLabelWithText(&window, QStringLiteral("4/4")), nullptr);
}

TEST(MultiLineTextFieldTest, GrowsFromMinimumToMaximumLinesThenScrolls)
{
    QWidget window;
    window.resize(400, 600);
    auto *field = new MultiLineTextField(QStringLiteral("世界观"), &window);
    field->setGeometry(0, 0, 400, 300);
    field->setLineRange(3, 6);
    window.show();
    EXPECT_EQ(field->visibleLines(), 3);
    const int threeLines = field->editor()->height();

    field->setText(QStringLiteral("1\n2\n3\n4"));
    EXPECT_EQ(field->visibleLines(), 4);
    EXPECT_GT(field->editor()->height(), threeLines);

    field->setText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
    EXPECT_EQ(field->visibleLines(), 6);
    QCoreApplication::processEvents();
    EXPECT_GT(field->editor()->verticalScrollBar()->maximum(), 0);

    // A long line wraps, and wrapped lines count.
    field->setText(QString(400, QLatin1Char('w')));
    EXPECT_GT(field->visibleLines(), 3);

    field->clear();
    EXPECT_EQ(field->visibleLines(), 3);
    field->setLineRange(1, 1);
    field->setText(QStringLiteral("1\n2"));
    EXPECT_EQ(field->visibleLines(), 1);
}

// Counting lines lays out only the start of a block that has no layout of its own: the count must
// still be the whole block's, up to the bound, whatever breaks the lines.
TEST(MultiLineTextFieldTest, WrappedLinesOfABlockCountAsAWholeLayoutDoes)
{
    struct Case
    {
        const char *name;
        QString text;
    };
    const QString sentence = QStringLiteral("这是一段很长的草稿，用来测试输入时的排版。");
    const Case cases[] = {
        {"empty", QString()},
        {"one short line", QStringLiteral("你好")},
        {"Chinese, many lines", sentence.repeated(400)},
        {"Latin words", QStringLiteral("a quick brown fox jumps over the lazy dog ").repeated(300)},
        {"one word longer than the line", QString(3000, QLatin1Char('w'))},
        {"emoji across every cut", smile.repeated(1500)},
        {"spaces", QString(2000, QLatin1Char(' ')) + QStringLiteral("尾")},
        {"a closing mark at a cut", (QString(255, QChar(0x5B57)) + QStringLiteral("。")).repeated(20)},
    };
    QFont font = QApplication::font();
    font.setPixelSize(16);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const Case &c : cases) {
        QTextDocument document;
        document.setPlainText(c.text);
        const QTextBlock block = document.firstBlock();
        block.layout()->clearLayout(); // as a plain-text editor leaves a block it has not laid out
        for (const qreal width : {40.0, 150.0, 320.0}) {
            QTextLayout whole(c.text, font);
            whole.setTextOption(option);
            whole.beginLayout();
            int lines = 0;
            for (QTextLine line = whole.createLine(); line.isValid(); line = whole.createLine()) {
                line.setLineWidth(width);
                ++lines;
            }
            whole.endLayout();
            for (const int stopAfter : {1, 3, 7, 100})
                EXPECT_EQ(wrappedLineCount(block, font, option, width, stopAfter),
                          std::clamp(lines, 1, stopAfter))
                    << c.name << " at " << width << ", up to " << stopAfter;
        }
    }
}

// A key typed into a long paragraph counts the lines the editor itself laid out.
TEST(MultiLineTextFieldTest, ALongParagraphShowsTheMaximumLines)
{
    QWidget window;
    window.resize(400, 600);
    auto *field = new MultiLineTextField(QStringLiteral("世界观"), &window);
    field->setGeometry(0, 0, 400, 300);
    field->setLineRange(3, 6);
    window.show();
    field->setText(QStringLiteral("这是一段很长的草稿，用来测试输入时的排版。").repeated(1000));
    EXPECT_EQ(field->visibleLines(), 6);
    field->editor()->moveCursor(QTextCursor::Start);
    field->editor()->textCursor().deleteChar();
    EXPECT_EQ(field->visibleLines(), 6);
    QTextCursor cursor = field->editor()->textCursor();
    cursor.select(QTextCursor::Document);
    cursor.insertText(QStringLiteral("短"));
    EXPECT_EQ(field->visibleLines(), 3);
    field->setLineRange(1, 2);
    EXPECT_EQ(field->visibleLines(), 1);
    field->editor()->insertPlainText(QStringLiteral("这是一段很长的草稿，").repeated(20));
    EXPECT_EQ(field->visibleLines(), 2);
}

TEST(MultiLineTextFieldTest, ValidatesOnlyWhenAskedAndKeyGoesOnTheEditor)
{
    QWidget window;
    auto *field = new MultiLineTextField(QStringLiteral("名称"), &window);
    field->setKey(QStringLiteral("some-field"));
    field->setHint(QStringLiteral("提示"));
    field->setValidator([](const QString &text) {
        return text.trimmed().isEmpty() ? std::optional<QString>(QStringLiteral("请输入名称")) : std::nullopt;
    });
    window.show();
    EXPECT_EQ(window.findChild<QPlainTextEdit *>(QStringLiteral("some-field")), field->editor());

    QSignalSpy changes(field, &MultiLineTextField::textChanged);
    field->editor()->setFocus();
    QTest::keyClicks(field->editor(), QStringLiteral("  "));
    EXPECT_EQ(changes.size(), 2);
    EXPECT_FALSE(field->errorText());
    EXPECT_EQ(field->editor()->placeholderText(), QStringLiteral("提示"));

    EXPECT_FALSE(field->validate());
    EXPECT_NE(visibleLabelWithText(&window, QStringLiteral("请输入名称")), nullptr);
    field->setText(QStringLiteral("x"));
    EXPECT_TRUE(field->validate());
    EXPECT_EQ(visibleLabelWithText(&window, QStringLiteral("请输入名称")), nullptr);
}

TEST(MultiLineTextFieldTest, LineEditFilterCutsTheInsertedPartAtTheCursor)
{
    QLineEdit edit;
    edit.setValidator(new Utf16LimitFilter(5, &edit));
    edit.show();
    QTest::keyClicks(&edit, QStringLiteral("abcdefg"));
    EXPECT_EQ(edit.text(), QStringLiteral("abcde"));

    edit.setText(QStringLiteral("abc"));
    edit.setCursorPosition(1);
    QApplication::clipboard()->setText(smile + QStringLiteral("z"));
    edit.paste(); // two units of room: the pair fits, "z" does not
    EXPECT_EQ(edit.text(), QStringLiteral("a") + smile + QStringLiteral("bc"));

    edit.setText(QStringLiteral("abcd"));
    edit.end(false);
    QApplication::clipboard()->setText(smile);
    edit.paste();
    EXPECT_EQ(edit.text(), QStringLiteral("abcd"));
}

} // namespace
} // namespace ovrel
