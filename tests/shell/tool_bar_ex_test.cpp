// The flat tool bar: painted states against the pixels its rules give, colours, pointer and hook.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QMainWindow>
#include <QPainter>
#include <QPalette>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/tool_bar_ex.h"

namespace {

// Distinct colours for every role the bar reads, so that a wrong role shows.
const QRgb kFace = qRgb(190, 180, 170);
const QRgb kHighlight = qRgb(250, 248, 240);
const QRgb kShadow = qRgb(100, 90, 80);
const QRgb kLight = qRgb(220, 210, 200);
const QRgb kButtonText = qRgb(5, 5, 60);
const QRgb kUnmapped = qRgb(128, 0, 0);  // a bitmap colour that stays as it is
const QRgb kSentinel = qRgb(1, 2, 3);    // canvas not painted

QPalette TestPalette(QRgb face = kFace) {
    QPalette palette = QApplication::palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, face);
        palette.setColor(group, QPalette::Light, kHighlight);
        palette.setColor(group, QPalette::Dark, kShadow);
        palette.setColor(group, QPalette::Midlight, kLight);
        palette.setColor(group, QPalette::ButtonText, kButtonText);
    }
    return palette;
}

// Seven 16 x 15 images in the 16-colour bitmap's standard colours on light grey: each a black
// block that moves with its index, a white and a dark grey stroke, and one dark red pixel.
QImage TestBitmap() {
    QImage bitmap(112, 15, QImage::Format_RGB32);
    bitmap.fill(qRgb(192, 192, 192));
    for (int i = 0; i < 7; ++i) {
        const int x0 = 16 * i;
        for (int y = 3; y < 9; ++y) {
            for (int x = 2 + i; x < 9 + i; ++x) bitmap.setPixel(x0 + x, y, qRgb(0, 0, 0));
        }
        for (int x = 3; x < 13; ++x) bitmap.setPixel(x0 + x, 11, qRgb(255, 255, 255));
        for (int y = 1; y < 14; ++y) bitmap.setPixel(x0 + 14, y, qRgb(128, 128, 128));
        bitmap.setPixel(x0 + 12, 2, kUnmapped);
    }
    return bitmap;
}

// The colour a bitmap pixel shows with, or 0 where it is the transparent face.
QRgb MappedInk(QRgb pixel) {
    switch (pixel | 0xff000000u) {
        case 0xff000000u:
            return kButtonText;
        case 0xff808080u:
            return kShadow;
        case 0xffc0c0c0u:
            return 0;
        case 0xffffffffu:
            return kHighlight;
        default:
            return pixel | 0xff000000u;
    }
}

struct Look {
    bool pressed = false;
    bool enabled = true;
    bool hot = false;
    bool active = true;
};

// A button of size w x h whose corner lies at origin in the bar, as the rules draw it.
QImage ExpectedButton(QSize size, QPoint origin, const Look& look, const QImage& image,
                      QPoint offset) {
    const int w = size.width(), h = size.height(), p = look.pressed ? 1 : 0;
    const bool checkered = look.pressed && !look.hot;
    QImage out(size, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            const bool topLeft = (y == 0 && x < w - 1) || (x == 0 && y < h - 1);
            const bool inner = x == 1 || y == 1 || x == w - 2 || y == h - 2;
            QRgb colour = checkered ? kLight : kFace;
            if (edge && look.pressed) {
                colour = topLeft ? kShadow : kHighlight;
            } else if (edge && look.hot && look.active && look.enabled) {
                colour = topLeft ? kHighlight : kShadow;
            } else if (edge) {
                colour = kFace;
            } else if (checkered && inner) {
                colour = kFace;
            } else if (checkered) {
                colour = (origin.x() + x + origin.y() + y) % 2 == 0 ? kHighlight : kFace;
            }
            const QPoint at(x - offset.x() - p, y - offset.y() - p);
            if (image.rect().contains(at) && MappedInk(image.pixel(at)) != 0)
                colour = MappedInk(image.pixel(at));
            out.setPixel(x, y, colour);
        }
    }
    if (look.enabled) return out;
    // Embossed: what is neither face nor highlight inside the rectangle shrunk by p becomes a
    // highlight copy one pixel down and right under a shadow copy, on face.
    const QRect r(p, p, w - 2 * p, h - 2 * p);
    std::vector<QPoint> ink;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb colour = out.pixel(x, y);
            if (colour != kFace && colour != kHighlight) ink.emplace_back(x, y);
            out.setPixel(x, y, kFace);
        }
    }
    for (const QPoint& at : ink) {
        if (out.rect().contains(at + QPoint(1, 1))) out.setPixel(at + QPoint(1, 1), kHighlight);
    }
    for (const QPoint& at : ink) out.setPixel(at, kShadow);
    return out;
}

// Where two images differ, or an empty string.
std::string FirstDifference(const QImage& painted, QPoint at, const QImage& expected) {
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb got = painted.pixel(at + QPoint(x, y)) | 0xff000000u;
            const QRgb want = expected.pixel(x, y) | 0xff000000u;
            if (got != want) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       QColor(got).name().toStdString() + ", expected " +
                       QColor(want).name().toStdString();
            }
        }
    }
    return {};
}

// A main frame that can take over buttons and records what reaches it.
class TestFrame : public QMainWindow, public ToolBarCustomDrawTarget {
  public:
    int OnToolBarCustomDraw(const ToolBarCustomDraw& draw) override {
        stages.push_back(draw.stage);
        if (draw.stage == ToolBarCustomDraw::kItemPrePaint) {
            itemIds.push_back(draw.itemSpec);
            itemStates.push_back(draw.itemState);
            return draw.itemSpec == skipId ? ToolBarCustomDraw::kSkipDefault : itemAnswer;
        }
        return draw.stage == ToolBarCustomDraw::kPrePaint ? paintAnswer : 0;
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::StatusTip)
            statusTips.push_back(static_cast<QStatusTipEvent*>(event)->tip());
        return QMainWindow::event(event);
    }

    int paintAnswer = 0;
    int itemAnswer = 0;
    unsigned skipId = 0;
    std::vector<unsigned> stages;
    std::vector<unsigned> itemIds;
    std::vector<unsigned> itemStates;
    std::vector<QString> statusTips;
};

// The program's layout: seven buttons with two separators.
constexpr unsigned kIds[7] = {57604, 32773, 32778, 32779, 57607, 57664, 57669};
constexpr int kLayout[9] = {0, 1, -1, 2, 3, -1, 4, 5, 6};  // image per position, -1 separator

class ToolBarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedPalette = QApplication::palette();
        QApplication::setPalette(TestPalette());
        frame = std::make_unique<TestFrame>();
        frame->setCentralWidget(new QWidget);
        bar = new CToolBarEx(frame.get());
        bar->setProperty("windowId", 59392);
        std::vector<ToolBarEntry> entries;
        for (const int image : kLayout) {
            if (image < 0) {
                entries.push_back({});
                continue;
            }
            auto* action = new QAction(QString("Command %1").arg(image), frame.get());
            action->setProperty("commandId", kIds[image]);
            action->setStatusTip(QString("Prompt %1").arg(image));
            action->setToolTip(QString("Tip %1").arg(image));
            QObject::connect(action, &QAction::triggered,
                             [this, image] { triggered.push_back(image); });
            actions.push_back(action);
            entries.push_back({action, image});
        }
        EXPECT_TRUE(bar->LoadToolBar(TestBitmap(), QSize(16, 15), entries));
        frame->addToolBar(Qt::TopToolBarArea, bar);
        // Away from the top-left corner, where the offscreen pointer starts.
        frame->setGeometry(300, 300, 500, 200);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    }
    void TearDown() override {
        frame.reset();
        QApplication::setPalette(savedPalette);
    }

    // Items in layout positions: buttons at 0, 1, 3, 4, 6, 7, 8.
    QImage Paint(const std::vector<ToolBarItem>& items, QPoint cursor, bool active = true) {
        QImage canvas(bar->size(), QImage::Format_RGB32);
        canvas.fill(kSentinel);
        QPainter painter(&canvas);
        bar->PaintItems(painter, canvas.rect(), cursor, active, items);
        return canvas;
    }
    QImage PaintWhole(QPoint cursor = QPoint(-100, -100)) {
        QImage canvas(bar->size(), QImage::Format_RGB32);
        canvas.fill(kSentinel);
        QPainter painter(&canvas);
        bar->PaintBar(painter, canvas.rect(), cursor, true, bar->Items());
        return canvas;
    }

    QPalette savedPalette;
    std::unique_ptr<TestFrame> frame;
    CToolBarEx* bar = nullptr;
    std::vector<QAction*> actions;
    std::vector<int> triggered;
};

TEST_F(ToolBarTest, ButtonStatesPaintAsTheRulesSay) {
    struct Case {
        const char* name;
        unsigned state;
        bool underPointer;
        bool active;
        Look look;
    };
    const Case cases[] = {
        {"idle", 0, false, true, {false, true, false, true}},
        {"hot", 0, true, true, {false, true, true, true}},
        {"hot, other application active", 0, true, false, {false, true, true, false}},
        {"held down under the pointer", kButtonStatePressed, true, true, {true, true, true, true}},
        {"checked away from the pointer", kButtonStateChecked, false, true, {true, true, false}},
        {"checked under the pointer", kButtonStateChecked, true, true, {true, true, true, true}},
        {"disabled", kButtonStateDisabled, false, true, {false, false, false, true}},
        {"disabled under the pointer", kButtonStateDisabled, true, true, {false, false, true}},
        {"disabled and checked",
         kButtonStateDisabled | kButtonStateChecked,
         false,
         true,
         {true, false, false, true}},
    };
    const QImage bitmap = TestBitmap();
    // Position 3 holds image 2; its neighbours stay idle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ToolBarItem> items = bar->Items();
        ToolBarItem& item = items[3];
        item.style |= c.state;
        const QPoint cursor = c.underPointer ? item.rect.center() : QPoint(-100, -100);
        const QImage painted = Paint(items, cursor, c.active);
        const QImage expected = ExpectedButton(item.rect.size(), item.rect.topLeft(), c.look,
                                               bitmap.copy(32, 0, 16, 15), QPoint(3, 3));
        EXPECT_EQ(FirstDifference(painted, item.rect.topLeft(), expected), "");
        const ToolBarItem& neighbour = items[4];
        EXPECT_EQ(FirstDifference(painted, neighbour.rect.topLeft(),
                                  ExpectedButton(neighbour.rect.size(), neighbour.rect.topLeft(),
                                                 {}, bitmap.copy(48, 0, 16, 15), QPoint(3, 3))),
                  "");
    }
}

TEST_F(ToolBarTest, GeometryImageOffsetAndSizes) {
    // The buttons' room: 7 pixels more than the image, the image centred; the first button
    // starts after the bar's 6-pixel border moved 4 on for the grip bar.
    EXPECT_EQ(bar->ButtonSize(), QSize(23, 22));
    EXPECT_EQ(bar->ImageOffset(), QPoint(3, 3));
    const std::vector<ToolBarItem> items = bar->Items();
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[0].rect.left(), 10);
    EXPECT_EQ(items[0].rect.size(), QSize(23, 22));
    EXPECT_EQ(items[1].rect.left(), items[0].rect.right() + 1);
    EXPECT_EQ(items[2].rect.width(), 8);
    EXPECT_EQ(items[2].style, kButtonStyleSeparator);
    EXPECT_EQ(items[0].id, kIds[0]);
    EXPECT_EQ(items[0].image, 0);

    // A size change recomputes the offset (truncating) and the next paint uses it.
    EXPECT_FALSE(bar->SetSizes(QSize(12, 30), QSize(16, 15)));
    EXPECT_EQ(bar->ImageOffset(), QPoint(3, 3));
    ASSERT_TRUE(bar->SetSizes(QSize(30, 26), QSize(16, 15)));
    EXPECT_EQ(bar->ImageOffset(), QPoint(7, 5));
    QTRY_COMPARE(bar->Item(0).rect.size(), QSize(30, 26));
    const ToolBarItem item = bar->Item(0);
    const QImage painted = PaintWhole();
    EXPECT_EQ(FirstDifference(painted, item.rect.topLeft(),
                              ExpectedButton(item.rect.size(), item.rect.topLeft(), {},
                                             TestBitmap().copy(0, 0, 16, 15), QPoint(7, 5))),
              "");
}

TEST_F(ToolBarTest, LoadRefusesEmptyBitmapsAndImagesOutsideIt) {
    QAction action(frame.get());
    EXPECT_FALSE(bar->LoadToolBar(QImage(), QSize(16, 15), {{&action, 0}}));
    EXPECT_FALSE(bar->LoadToolBar(TestBitmap(), QSize(16, 15), {{&action, 7}}));
    EXPECT_FALSE(bar->LoadToolBar(TestBitmap(), QSize(16, 15), {{&action, -1}}));
    // The bar as it was.
    EXPECT_EQ(bar->ButtonCount(), 9);
    EXPECT_TRUE(bar->LoadToolBar(TestBitmap(), QSize(16, 15), {{&action, 6}, {}}));
    EXPECT_EQ(bar->ButtonCount(), 2);
}

// A separator's etched line (shadow left of highlight, the bottom pixel all highlight) in the
// middle of its rectangle, or a horizontal one in a vertical bar; rows and columns elsewhere
// are left to the background.
void ExpectEtchedLine(const QImage& painted, const QRect& line, bool vertical) {
    for (int y = line.top(); y <= line.bottom(); ++y) {
        for (int x = line.left(); x <= line.right(); ++x) {
            const bool topLeft = vertical ? (x == line.left() && y < line.bottom())
                                          : (y == line.top() && x < line.right());
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            EXPECT_EQ(painted.pixel(x, y) | 0xff000000u, topLeft ? kShadow : kHighlight);
        }
    }
}

TEST_F(ToolBarTest, SeparatorsEtchedUnlessWideOrWrappedWhileFloating) {
    std::vector<ToolBarItem> items = bar->Items();
    const QRect rc = items[2].rect;
    QImage painted = Paint(items, QPoint(-100, -100));
    const int x = (rc.left() + rc.right() + 1) / 2;
    ExpectEtchedLine(painted, QRect(x - 1, rc.top(), 2, rc.height()), true);
    EXPECT_EQ(painted.pixel(x - 2, rc.top() + 5), kSentinel);
    EXPECT_EQ(painted.pixel(x + 1, rc.top() + 5), kSentinel);

    // A docked bar draws its wrap separators.
    items[2].style |= kButtonStateWrap;
    painted = Paint(items, QPoint(-100, -100));
    EXPECT_EQ(painted.pixel(x, rc.top()) | 0xff000000u, kHighlight);

    // Wider than 8 pixels: room but no line.
    ASSERT_TRUE(bar->SetSeparatorWidth(2, 9));
    EXPECT_FALSE(bar->SetSeparatorWidth(0, 9));  // a button
    QApplication::processEvents();
    const QRect wide = bar->Item(2).rect;
    EXPECT_EQ(wide.width(), 9);
    painted = Paint(bar->Items(), QPoint(-100, -100));
    for (int px = wide.left(); px <= wide.right(); ++px)
        EXPECT_EQ(painted.pixel(px, wide.top() + 5), kSentinel) << px;

    // Floating: wrap separators are left out, others drawn.
    CToolBarEx floating(nullptr);
    ASSERT_TRUE(floating.LoadToolBar(TestBitmap(), QSize(16, 15), {{actions[0], 0}, {}}));
    ASSERT_TRUE(floating.Floating());
    floating.resize(200, 40);
    std::vector<ToolBarItem> floatingItems = {
        {QRect(10, 4, 8, 22), 0, kButtonStyleSeparator, 8},
        {QRect(30, 4, 8, 22), 0, kButtonStyleSeparator | kButtonStateWrap, 8},
    };
    QImage canvas(floating.size(), QImage::Format_RGB32);
    canvas.fill(kSentinel);
    {
        QPainter painter(&canvas);
        floating.PaintItems(painter, canvas.rect(), QPoint(-100, -100), true, floatingItems);
    }
    EXPECT_EQ(canvas.pixel(14, 10) | 0xff000000u, kHighlight);
    for (int px = 30; px < 38; ++px) EXPECT_EQ(canvas.pixel(px, 10), kSentinel) << px;
}

// The two raised 3-pixel bars, 4 pixels in from the window's edges along the leading edge.
void ExpectGrip(const QImage& painted, bool horizontal) {
    const QRect inside = painted.rect().adjusted(4, 4, -4, -4);
    for (int bar = 0; bar < 2; ++bar) {
        const QRect grip = horizontal ? QRect(4 + 3 * bar, inside.top(), 3, inside.height())
                                      : QRect(inside.left(), 4 + 3 * bar, inside.width(), 3);
        SCOPED_TRACE(bar);
        const QPoint corner = grip.topLeft(), far = grip.bottomRight();
        EXPECT_EQ(painted.pixel(corner) | 0xff000000u, kHighlight);
        EXPECT_EQ(painted.pixel(far) | 0xff000000u, kShadow);
        EXPECT_EQ(painted.pixel(grip.center()) | 0xff000000u, kFace);
        EXPECT_EQ(painted.pixel(grip.left(), grip.bottom() - 1) | 0xff000000u, kHighlight);
        EXPECT_EQ(painted.pixel(grip.right(), grip.top()) | 0xff000000u, kShadow);
    }
    // Nothing before or between the bars' 4-pixel margin.
    const QPoint before = horizontal ? QPoint(3, inside.top() + 3) : QPoint(inside.left() + 3, 3);
    EXPECT_EQ(painted.pixel(before) | 0xff000000u, kFace);
}

TEST_F(ToolBarTest, GripBarAtTheLeadingEdgeWhenDockedNoneWhenFloating) {
    {
        SCOPED_TRACE("docked at the top");
        ExpectGrip(PaintWhole(), true);
        // The border facing the frame's inside: a shadow line at the bottom.
        const QImage painted = PaintWhole();
        EXPECT_EQ(painted.pixel(50, painted.height() - 1) | 0xff000000u, kShadow);
        EXPECT_EQ(painted.pixel(50, painted.height() - 2) | 0xff000000u, kFace);
    }
    {
        SCOPED_TRACE("docked at the left");
        frame->addToolBar(Qt::LeftToolBarArea, bar);
        QApplication::processEvents();
        ASSERT_FALSE(bar->Horizontal());
        ExpectGrip(PaintWhole(), false);
        // Buttons start after the 6-pixel border moved 6 on, and stay 23 x 22.
        const std::vector<ToolBarItem> items = bar->Items();
        EXPECT_EQ(items[0].rect.top(), 12);
        EXPECT_EQ(items[0].rect.size(), QSize(23, 22));
        // The separator's line runs across the button column at the middle of its height.
        const QRect rc = items[2].rect;
        EXPECT_EQ(rc.height(), 8);
        const int y = (rc.top() + rc.bottom() + 1) / 2;
        ExpectEtchedLine(PaintWhole(), QRect(rc.left(), y - 1, 23, 2), false);
    }
    {
        SCOPED_TRACE("floating");
        CToolBarEx floating(nullptr);
        ASSERT_TRUE(floating.LoadToolBar(TestBitmap(), QSize(16, 15), {{actions[0], 0}}));
        floating.resize(60, 40);
        QImage canvas(floating.size(), QImage::Format_RGB32);
        QPainter painter(&canvas);
        floating.PaintBar(painter, canvas.rect(), QPoint(-100, -100), true, {});
        painter.end();
        for (int x = 2; x < 12; ++x) EXPECT_EQ(canvas.pixel(x, 15) | 0xff000000u, kFace) << x;
    }
    {
        SCOPED_TRACE("docked but not movable");
        frame->addToolBar(Qt::TopToolBarArea, bar);
        bar->setMovable(false);
        QApplication::processEvents();
        const QImage painted = PaintWhole();
        EXPECT_EQ(painted.pixel(4, 10) | 0xff000000u, kFace);
    }
}

TEST_F(ToolBarTest, PaletteChangeReachesTheNextPaint) {
    const QRgb face = qRgb(60, 140, 90);
    QApplication::setPalette(TestPalette(face));
    QApplication::processEvents();
    EXPECT_EQ(bar->Colours().face.rgb(), face);
    const ToolBarItem item = bar->Item(0);
    const QImage painted = PaintWhole();
    // Background and edge in the new face; the bitmap's light grey is still transparent and its
    // black is the new palette's button text.
    EXPECT_EQ(painted.pixel(item.rect.topLeft()) | 0xff000000u, face);
    EXPECT_EQ(painted.pixel(item.rect.topLeft() + QPoint(3 + 1, 3 + 1)) | 0xff000000u, face);
    EXPECT_EQ(painted.pixel(item.rect.topLeft() + QPoint(3 + 2, 3 + 3)) | 0xff000000u, kButtonText);

    // A palette given to the bar alone counts as well.
    QPalette own = TestPalette(qRgb(10, 20, 30));
    bar->setPalette(own);
    EXPECT_EQ(bar->Colours().face.rgb(), qRgb(10, 20, 30));
}

TEST_F(ToolBarTest, ShiftClickNeitherPressesNorRuns) {
    auto* button = qobject_cast<QToolButton*>(bar->ItemWidget(0));
    ASSERT_NE(button, nullptr);
    QTest::mousePress(button, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_FALSE(button->isDown());
    EXPECT_EQ(bar->Item(0).style & kButtonStatePressed, 0u);
    QTest::mouseRelease(button, Qt::LeftButton, Qt::ShiftModifier);
    QTest::mouseDClick(button, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_TRUE(triggered.empty());

    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_TRUE(button->isDown());
    EXPECT_NE(bar->Item(0).style & kButtonStatePressed, 0u);
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(triggered, std::vector<int>{0});

    // A disabled command's button runs nothing either.
    actions[1]->setEnabled(false);
    QTest::mouseClick(bar->ItemWidget(1), Qt::LeftButton);
    EXPECT_EQ(triggered, std::vector<int>{0});
}

TEST_F(ToolBarTest, CustomDrawHookStagesAndSkip) {
    // No item stages unless asked for.
    frame->paintAnswer = 0;
    QApplication::processEvents();
    frame->stages.clear();
    Paint(bar->Items(), QPoint(-100, -100));
    EXPECT_EQ(frame->stages, std::vector<unsigned>{ToolBarCustomDraw::kPrePaint});

    frame->stages.clear();
    frame->paintAnswer = ToolBarCustomDraw::kNotifyItemDraw | ToolBarCustomDraw::kNotifyPostPaint;
    frame->itemAnswer = ToolBarCustomDraw::kNotifyPostPaint;
    frame->skipId = kIds[2];
    actions[0]->setEnabled(false);
    actions[1]->setCheckable(true);
    actions[1]->setChecked(true);
    const std::vector<ToolBarItem> items = bar->Items();
    const QImage painted = Paint(items, QPoint(-100, -100));

    // Pre-paint, then for each of the seven buttons item pre-paint and (unless skipped) item
    // post-paint, then post-paint.
    std::vector<unsigned> expected = {ToolBarCustomDraw::kPrePaint};
    for (const unsigned id : kIds) {
        expected.push_back(ToolBarCustomDraw::kItemPrePaint);
        if (id != kIds[2]) expected.push_back(ToolBarCustomDraw::kItemPostPaint);
    }
    expected.push_back(ToolBarCustomDraw::kPostPaint);
    EXPECT_EQ(frame->stages, expected);
    EXPECT_EQ(frame->itemIds, std::vector<unsigned>(std::begin(kIds), std::end(kIds)));
    EXPECT_EQ(frame->itemStates[0], unsigned(ToolBarCustomDraw::kItemDisabled));
    EXPECT_EQ(frame->itemStates[1], unsigned(ToolBarCustomDraw::kItemChecked));
    EXPECT_EQ(frame->itemStates[2], 0u);

    // The skipped button (position 3) is left unpainted, its neighbour is painted.
    const QRect skipped = items[3].rect;
    for (int y = skipped.top(); y <= skipped.bottom(); ++y) {
        for (int x = skipped.left(); x <= skipped.right(); ++x)
            ASSERT_EQ(painted.pixel(x, y), kSentinel) << x << ", " << y;
    }
    EXPECT_EQ(painted.pixel(items[4].rect.topLeft()) | 0xff000000u, kFace);
}

TEST_F(ToolBarTest, CommandUpdatesRepaintOnlyTheButtonsThatChanged) {
    frame->paintAnswer = ToolBarCustomDraw::kNotifyItemDraw;
    QApplication::processEvents();
    frame->itemIds.clear();
    // The same states again, as every idle update sets them: nothing repainted.
    for (QAction* action : actions) action->setEnabled(true);
    QApplication::processEvents();
    EXPECT_TRUE(frame->itemIds.empty());
    // One command disabled: that button alone.
    actions[3]->setEnabled(false);
    QApplication::processEvents();
    EXPECT_EQ(frame->itemIds, std::vector<unsigned>{kIds[3]});
}

// The real pointer and the real timer, offscreen: QCursor::setPos sends the moves.
TEST_F(ToolBarTest, SmokeHotTrackingWithThePointerAndTheTimer) {
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    const auto centre = [this](int index) {
        return bar->mapToGlobal(bar->Item(index).rect.center());
    };
    QCursor::setPos(centre(0));
    QTRY_COMPARE(bar->HotButton(), 0);
    EXPECT_TRUE(bar->HoverTimerRunning());
    // The fly-by prompt reaches the frame as Qt's status tip.
    QTRY_VERIFY(!frame->statusTips.empty() && frame->statusTips.back() == "Prompt 0");
    QImage shot = bar->grab().toImage();
    const QRect first = bar->Item(0).rect;
    EXPECT_EQ(shot.pixel(first.topLeft()) | 0xff000000u, kHighlight);
    EXPECT_EQ(shot.pixel(first.bottomRight()) | 0xff000000u, kShadow);

    // The frame moves with the pointer; a disabled button takes none.
    QCursor::setPos(centre(1));
    QTRY_COMPARE(bar->HotButton(), 1);
    shot = bar->grab().toImage();
    EXPECT_EQ(shot.pixel(first.topLeft()) | 0xff000000u, kFace);
    actions[2]->setEnabled(false);
    QCursor::setPos(centre(3));
    QTRY_COMPARE(bar->HotButton(), -1);

    // Off the bar: the next tick puts the frame away and stops the timer.
    QCursor::setPos(centre(1));
    QTRY_COMPARE(bar->HotButton(), 1);
    QCursor::setPos(frame->mapToGlobal(QPoint(250, 150)));
    QApplication::processEvents();
    QTRY_COMPARE_WITH_TIMEOUT(bar->HotButton(), -1, 400);
    QTRY_VERIFY_WITH_TIMEOUT(!bar->HoverTimerRunning(), 400);
    shot = bar->grab().toImage();
    EXPECT_EQ(shot.pixel(bar->Item(1).rect.topLeft()) | 0xff000000u, kFace);

    // Another window active: no hot tracking.
    QWidget other;
    other.setGeometry(900, 300, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QCursor::setPos(centre(0));
    QTest::qWait(100);
    EXPECT_EQ(bar->HotButton(), -1);
}

// With CORVANE_SCREENSHOT_DIR set: the bar in each state, enlarged four times.
TEST_F(ToolBarTest, Screenshots) {
    const char* dir = std::getenv("CORVANE_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == 0) GTEST_SKIP() << "CORVANE_SCREENSHOT_DIR not set";
    QDir().mkpath(dir);
    const QImage bitmap(QString(CORVANE_SOURCE_DIR) + "/resources/toolbar.bmp");
    if (!bitmap.isNull()) {
        std::vector<ToolBarEntry> entries;
        for (size_t i = 0, a = 0; i < 9; ++i) {
            if (kLayout[i] < 0)
                entries.push_back({});
            else
                entries.push_back({actions[a++], kLayout[i]});
        }
        ASSERT_TRUE(bar->LoadToolBar(bitmap, QSize(16, 15), entries));
    }
    QApplication::setPalette(savedPalette);
    QApplication::processEvents();
    const auto save = [dir](const QImage& image, const char* name) {
        const QImage big =
            image.scaled(image.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        EXPECT_TRUE(big.save(QString(dir) + "/tool_bar_" + name + ".png")) << name;
    };
    const auto shoot = [&](const char* name, int index, unsigned state, bool under) {
        std::vector<ToolBarItem> items = bar->Items();
        if (index >= 0) items[size_t(index)].style |= state;
        QImage canvas(bar->size(), QImage::Format_RGB32);
        QPainter painter(&canvas);
        const QPoint cursor = under ? items[size_t(index)].rect.center() : QPoint(-100, -100);
        bar->PaintBar(painter, canvas.rect(), cursor, true, items);
        painter.end();
        save(canvas, name);
    };
    shoot("idle", -1, 0, false);
    shoot("hot", 0, 0, true);
    shoot("pressed", 0, kButtonStatePressed, true);
    shoot("checked_away", 3, kButtonStateChecked, false);
    shoot("checked_under_pointer", 3, kButtonStateChecked, true);
    shoot("disabled", 1, kButtonStateDisabled, false);
    // A capture document open, then a run going on.
    actions[1]->setEnabled(false);
    shoot("document_open", -1, 0, false);
    actions[0]->setEnabled(false);
    actions[1]->setEnabled(true);
    shoot("running", -1, 0, false);
    actions[0]->setEnabled(true);
    // Separators, enlarged: the first one with its neighbours.
    {
        QImage canvas(bar->size(), QImage::Format_RGB32);
        QPainter painter(&canvas);
        bar->PaintBar(painter, canvas.rect(), QPoint(-100, -100), true, bar->Items());
        painter.end();
        const QRect around = bar->Item(2).rect.adjusted(-12, -4, 12, 4);
        save(canvas.copy(around), "separator");
        save(canvas.copy(0, 0, 40, canvas.height()), "grip_horizontal");
    }
    frame->addToolBar(Qt::LeftToolBarArea, bar);
    QApplication::processEvents();
    shoot("vertical", -1, 0, false);
    {
        CToolBarEx floating(nullptr);
        std::vector<ToolBarEntry> entries;
        for (size_t i = 0, a = 0; i < 9; ++i) {
            if (kLayout[i] < 0)
                entries.push_back({});
            else
                entries.push_back({actions[a++], kLayout[i]});
        }
        ASSERT_TRUE(
            floating.LoadToolBar(bitmap.isNull() ? TestBitmap() : bitmap, QSize(16, 15), entries));
        floating.adjustSize();
        floating.show();
        QApplication::processEvents();
        QImage canvas(floating.size(), QImage::Format_RGB32);
        QPainter painter(&canvas);
        floating.PaintBar(painter, canvas.rect(), QPoint(-100, -100), true, floating.Items());
        painter.end();
        save(canvas, "floating");
    }
}

}  // namespace
