#include "theme/theme_controller.h"
#include "widgets/box_frame.h"
#include "widgets/busy_ring.h"
#include "widgets/buttons.h"
#include "widgets/glyph_icon.h"
#include "widgets/ovrel_mark.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/switch_button.h"
#include "widgets/working_button.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

bool imageHasColour(const QImage &image, const QColor &colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)) == colour && qAlpha(image.pixel(x, y)) == 255)
                return true;
    return false;
}

TEST(GlyphIconTest, EmbeddedFontHoldsTheNamedGlyphs)
{
    EXPECT_EQ(iconFontFamily(), QStringLiteral("lucide"));
    const QFontMetrics metrics(iconFont(24));
    for (char32_t codePoint : {glyph::mark, glyph::refresh, glyph::circleAlert, glyph::circleCheck,
                               glyph::eye, glyph::eyeOff, glyph::inbox})
        EXPECT_TRUE(metrics.inFontUcs4(codePoint)) << std::hex << static_cast<unsigned>(codePoint);
}

TEST(GlyphIconTest, PaintsInThePalettesCurrentColour)
{
    GlyphIcon icon(glyph::inbox, 32);
    QPalette palette = icon.palette();
    palette.setColor(QPalette::WindowText, QColor(0x12, 0x34, 0x56));
    icon.setPalette(palette);
    EXPECT_TRUE(imageHasColour(icon.grab().toImage(), QColor(0x12, 0x34, 0x56)));

    palette.setColor(QPalette::WindowText, QColor(0xAB, 0xCD, 0xEF));
    icon.setPalette(palette);
    const QImage after = icon.grab().toImage();
    EXPECT_TRUE(imageHasColour(after, QColor(0xAB, 0xCD, 0xEF)));
    EXPECT_FALSE(imageHasColour(after, QColor(0x12, 0x34, 0x56)));
}

TEST(OvrelMarkTest, IsOneLabelledImageInThePrimaryColour)
{
    applyTheme(OvrelTheme::light());
    OvrelMark mark(40);
    EXPECT_EQ(mark.size(), QSize(40, 40));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&mark);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Graphic);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("OvrelChat"));

    const QImage image = mark.grab().toImage();
    EXPECT_EQ(QColor(image.pixel(20, 3)), QColor(0x226B49)); // inside the square
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);                 // the rounded corner is left open
    EXPECT_TRUE(imageHasColour(image, QColor(0xFFFFFF)));    // the glyph in on-primary
    applyTheme(OvrelTheme::dark());
    EXPECT_EQ(QColor(mark.grab().toImage().pixel(20, 3)), QColor(0x74D3A0));
}

TEST(ButtonTest, BusyButtonShowsARingKeepsItsSizeAndIgnoresClicks)
{
    OvrelButton button(ButtonKind::filled, QStringLiteral("登录"));
    button.resize(button.sizeHint());
    button.show();
    const QSize before = button.size();
    QSignalSpy clicks(&button, &QPushButton::clicked);
    button.setBusy(true);
    EXPECT_TRUE(button.text().isEmpty());
    ASSERT_NE(button.ring(), nullptr);
    EXPECT_TRUE(button.ring()->isVisible());
    EXPECT_EQ(button.ring()->size(), QSize(20, 20));
    EXPECT_GE(button.sizeHint().width(), before.width());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);

    button.setBusy(false);
    EXPECT_EQ(button.text(), QStringLiteral("登录"));
    EXPECT_FALSE(button.ring()->isVisible());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST(ButtonTest, ABusyLabelKeepsTheButtonGreyDisabledWithTheRingOnItsGlyph)
{
    // The working form of a button: its busy label, read out too, and no click gets through.
    WorkingButton button(QStringLiteral("保存人格"), QStringLiteral("正在保存"), 0xE14D);
    button.resize(200, 44);
    button.show();
    QSignalSpy clicks(&button, &QPushButton::clicked);
    button.setWorking(true);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.text(), QStringLiteral("正在保存"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("正在保存"));
    EXPECT_EQ(button.property("ovrelBusy").toString(), QStringLiteral("false"));
    ASSERT_NE(button.ring(), nullptr);
    EXPECT_TRUE(button.ring()->isVisible());
    const int labelWidth = button.fontMetrics().horizontalAdvance(button.text());
    EXPECT_EQ(button.ring()->pos(), BusyRing::position(button.size(), QSize(16, 16), 18, labelWidth));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);

    button.setWorking(false);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.text(), QStringLiteral("保存人格"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("保存人格"));
    EXPECT_FALSE(button.icon().isNull());
    EXPECT_FALSE(button.ring()->isVisible());
}

TEST(BusyRingTest, TheRingStandsInTheMiddleOrOnTheGlyphBeforeTheLabel)
{
    const struct
    {
        QSize button;
        int ring;
        int glyph;
        int label;
        QPoint expected;
    } cases[] = {
        {{40, 40}, 18, 0, 0, {11, 11}},    // a round button without a label
        {{120, 44}, 20, 18, 0, {50, 12}},  // the label gave way to the ring
        {{200, 44}, 16, 18, 60, {60, 14}}, // glyph and label centred together: (200 - 82) / 2 + 1
        {{200, 45}, 18, 18, 60, {59, 13}}, // a ring as wide as the glyph
        {{60, 44}, 16, 18, 100, {0, 14}},  // a label wider than the button keeps the ring inside
    };
    for (const auto &c : cases)
        EXPECT_EQ(BusyRing::position(c.button, QSize(c.ring, c.ring), c.glyph, c.label), c.expected)
            << c.button.width() << "x" << c.button.height() << " label " << c.label;
}

TEST(SwitchTest, ClickTogglesAndTheKeyIsOnTheSwitch)
{
    Switch control;
    control.setObjectName(QStringLiteral("enabled-switch"));
    control.show();
    QSignalSpy toggled(&control, &QAbstractButton::toggled);
    EXPECT_FALSE(control.isChecked());
    QTest::mouseClick(&control, Qt::LeftButton);
    EXPECT_TRUE(control.isChecked());
    QTest::mouseClick(&control, Qt::LeftButton);
    EXPECT_FALSE(control.isChecked());
    EXPECT_EQ(toggled.count(), 2);
}

TEST(PlainTextTest, LabelsAndToolTipsNeverTurnTextIntoMarkup)
{
    QLabel *label = makeLabel(QStringLiteral("<b>粗体</b> & <a href='x'>链接</a>"), TextRole::bodyMedium);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>粗体</b> & <a href='x'>链接</a>"));
    delete label;

    QWidget widget;
    setPlainToolTip(&widget, QStringLiteral("<b>粗体</b>"));
    // Shown as the text stands: the markup arrives escaped.
    EXPECT_TRUE(widget.toolTip().contains(QStringLiteral("&lt;b&gt;粗体&lt;/b&gt;")));
    setPlainToolTip(&widget, QStringLiteral("显示密码"));
    EXPECT_EQ(widget.toolTip(), QStringLiteral("显示密码"));
}

TEST(ProgressRingTest, HasTheAskedDiameterAndStroke)
{
    ProgressRing ring(24, 2);
    EXPECT_EQ(ring.size(), QSize(24, 24));
    EXPECT_EQ(ring.stroke(), 2);
}

// Counts the paints a widget gets.
class PaintCount final : public QObject
{
public:
    explicit PaintCount(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A box's border lies where its width and inset put it: a 2 px outline drawn 1 px in covers the two
// outer pixel rows and nothing else, one drawn on the edge covers only the outer row (its other half
// falls outside), and the fill meets the line without a seam. The same goes for worked-out colours.
TEST(BoxFrameTest, TheBorderCoversTheRowsItsWidthAndInsetGive)
{
    const QColor fill(Qt::white);
    const QColor border(Qt::black);
    struct Case
    {
        const char *what;
        qreal width;
        qreal inset;
        int borderRows; // opaque border rows from the top, midway along the edge
    };
    for (const Case &c : {Case{"1 px, half a pixel in", 1, 0.5, 1}, Case{"2 px, 1 px in", 2, 1, 2},
                          Case{"2 px on the edge", 2, 0, 1}}) {
        SCOPED_TRACE(c.what);
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintBox(painter, QRectF(image.rect()), fill, border,
                 {.radius = 6, .borderWidth = c.width, .borderInset = c.inset});
        painter.end();
        for (int y = 0; y < c.borderRows; ++y)
            EXPECT_EQ(image.pixelColor(20, y), border) << "row " << y;
        EXPECT_EQ(image.pixelColor(20, c.borderRows), fill);
        EXPECT_EQ(image.pixelColor(20, 20), fill);
    }
}

// No border: the fill reaches the box's edges, with no half-pixel inset.
TEST(BoxFrameTest, AFillAloneReachesTheEdges)
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintBox(painter, QRectF(image.rect()), {.fill = &OvrelColorScheme::primary, .radius = 6});
    painter.end();
    const QColor primary = currentTheme().colors().primary;
    EXPECT_EQ(image.pixelColor(20, 0), primary);
    EXPECT_EQ(image.pixelColor(0, 20), primary);
    EXPECT_EQ(image.pixelColor(39, 20), primary);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0); // a rounded corner
}

// A ring said to sit on an outlined box's surface paints that fill under its arc: it looks as the
// box under it does, and a frame of its spin paints the ring alone, not the box. A plain ring has
// the box painted under every frame.
TEST(ProgressRingTest, OnAFlatFillItLooksTheSameAndRepaintsAlone)
{
    struct Case
    {
        const char *what;
        bool onSurface;
        bool boxPainted;
    };
    for (const Case &c : {Case{"a plain ring", false, true}, Case{"a ring on the surface", true, false}}) {
        SCOPED_TRACE(c.what);
        BoxFrame box(BoxFrame::Look::outlined);
        box.resize(200, 52);
        auto *ring = new ProgressRing(17, 2, &box);
        ring->move(12, 17);
        if (c.onSurface)
            ring->setOpaqueOn(&OvrelColorScheme::surface);
        // An arc in no colour: what the ring paints is its fill alone.
        QPalette clear = ring->palette();
        clear.setColor(QPalette::Active, QPalette::Highlight, Qt::transparent);
        ring->setPalette(clear);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        QCoreApplication::processEvents();

        const QImage withRing = box.grab().toImage();
        ring->hide();
        const QImage boxAlone = box.grab().toImage();
        ring->show();
        EXPECT_EQ(withRing, boxAlone);

        QCoreApplication::processEvents();
        PaintCount boxPaints(&box);
        PaintCount ringPaints(ring);
        ring->update();
        QCoreApplication::processEvents();
        EXPECT_GT(ringPaints.paints, 0);
        EXPECT_EQ(boxPaints.paints > 0, c.boxPainted);
    }
}

// The spin is painted at the ring's modest frame rate, and not at all where no one can see it: a
// ring scrolled out of its clipping parent paints no frame until it is back in view.
TEST(ProgressRingTest, SpinsAtItsFrameRateAndOnlyWhereItCanBeSeen)
{
    QWidget window;
    window.resize(200, 100);
    auto *seen = new ProgressRing(24, 2, &window);
    seen->move(10, 10);
    auto *viewport = new QWidget(&window);
    viewport->setGeometry(100, 10, 60, 60);
    auto *away = new ProgressRing(24, 2, viewport);
    away->move(0, 80); // below the viewport's bottom edge
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    PaintCount seenPaints(seen);
    PaintCount awayPaints(away);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seenPaints.paints >= 6; }, 5000));
    // A busy machine only makes frames later, never more frequent.
    EXPECT_LE(seenPaints.paints, clock.elapsed() / ProgressRing::frameMilliseconds + 2);
    EXPECT_EQ(awayPaints.paints, 0);

    away->move(0, 10);
    QCoreApplication::processEvents();
    const int afterMove = awayPaints.paints;
    EXPECT_TRUE(QTest::qWaitFor([&] { return awayPaints.paints >= afterMove + 3; }, 5000));
}

} // namespace
} // namespace ovrel
