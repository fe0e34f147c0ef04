// The flat tool bar: every button, separator, border and grip bar painted by the bar itself.
#include "shell/tool_bar_ex.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTimerEvent>
#include <QToolButton>

namespace {

// How often a hot button checks whether the pointer has left the bar.
constexpr int kHoverTimerMs = 250;
// A standard separator's width; a wider one holds room, not a line.
constexpr int kSeparatorWidth = 8;
// The bar's own border before the buttons on the leading side, and how far the buttons are
// moved on from it to make room for the grip bar.
constexpr int kLeadingBorder = 6;
// Along the bar a movable horizontal one starts its buttons at 6 + 4 = 10 pixels, a vertical one
// at 6 + 6 = 12.
constexpr int kShiftHorizontal = 4;
constexpr int kShiftVertical = 6;
// Room around the buttons on every side; the leading side's share of the border above is
// part of it.
constexpr int kItemMargin = 3;

// Qt's tool bar metrics set to the flat bar's geometry, and none of the style's own drawing of
// the bar's panel, handle and separators: the bar paints those.
class ToolBarStyle : public QProxyStyle {
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const auto* bar = qobject_cast<const QToolBar*>(widget);
        switch (metric) {
            case PM_ToolBarFrameWidth:
                return 0;
            case PM_ToolBarItemMargin:
                return kItemMargin;
            case PM_ToolBarItemSpacing:
                return 0;
            // Qt adds the item margin after the handle, so it is taken off here: 6 + 4 - 3 = 7
            // across, 6 + 6 - 3 = 9 down. A widget that is no tool bar gets the horizontal figure.
            case PM_ToolBarHandleExtent:
                if (bar != nullptr && bar->orientation() == Qt::Vertical)
                    return kLeadingBorder + kShiftVertical - kItemMargin;
                return kLeadingBorder + kShiftHorizontal - kItemMargin;
            default:
                return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
            case PE_PanelToolBar:
            case PE_IndicatorToolBarHandle:
            case PE_IndicatorToolBarSeparator:
                return;
            default:
                QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }
};

}  // namespace

// A button of the bar: Qt's tool button for tips, clicks and accessibility; the bar paints it.
class ToolBarButton : public QToolButton {
  public:
    // The button takes its text, enabled and checked state from the action. Without a focus policy
    // a click leaves the keyboard focus where it was.
    ToolBarButton(CToolBarEx* bar, QAction* action) : QToolButton(bar), m_bar(bar) {
        setDefaultAction(action);
        setAutoRaise(true);
        setMouseTracking(true);
        setFocusPolicy(Qt::NoFocus);
    }
    // Asked of the bar each time, so after a size change the bar only has to call updateGeometry
    // on its items.
    QSize sizeHint() const override { return m_bar->ButtonSize(); }
    QSize minimumSizeHint() const override { return m_bar->ButtonSize(); }

  protected:
    bool event(QEvent* event) override {
        // Whatever the event, a changed style word repaints this button and nothing else.
        const int index = m_bar->IndexOf(this);
        // StyleWord does not check its index, and a button that is not yet in the bar's list, or
        // no longer, has index -1. A press, for example, sets the button down inside
        // QToolButton::event, the word gains the pressed bit and the bar repaints that rectangle.
        const unsigned before = index >= 0 ? m_bar->StyleWord(index) : 0;
        const bool handled = QToolButton::event(event);
        if (index >= 0 && m_bar->StyleWord(index) != before) m_bar->InvalidateButton(index);
        return handled;
    }
    void paintEvent(QPaintEvent* event) override {
        // Once the bar has an image well the button draws nothing, and what the bar painted
        // beneath it stays visible.
        if (m_bar->m_imageWell.isNull()) QToolButton::paintEvent(event);
    }

  private:
    CToolBarEx* m_bar;
};

namespace {

// A separator of the bar: room in the layout, painted by the bar.
class ToolBarSeparator : public QWidget {
  public:
    explicit ToolBarSeparator(CToolBarEx* bar) : QWidget(bar), m_bar(bar) {
        setMouseTracking(true);
        // The size hint swaps its axes with the orientation, so the layout has to ask for it
        // again.
        connect(bar, &QToolBar::orientationChanged, this, [this] { updateGeometry(); });
    }
    int Width() const { return m_width; }
    void SetWidth(int width) {
        m_width = width;
        updateGeometry();
    }
    // The width runs along the bar and the button size gives the other side: with 23 x 22 buttons
    // a separator of 8 is 8 x 22 in a horizontal bar and 23 x 8 in a vertical one.
    QSize sizeHint() const override {
        const QSize button = m_bar->ButtonSize();
        return m_bar->Horizontal() ? QSize(m_width, button.height())
                                   : QSize(button.width(), m_width);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {}

  private:
    CToolBarEx* m_bar;
    int m_width = kSeparatorWidth;
};

}  // namespace

CToolBarEx::CToolBarEx(QWidget* parent) : QToolBar(parent), m_hwndNotify(parent) {
    auto* style = new ToolBarStyle;
    // setStyle takes no ownership; as a child of the bar the style is deleted with it.
    style->setParent(this);
    setStyle(style);
    setMouseTracking(true);
    // PaintBar fills the whole update rectangle with the face colour, so Qt need not erase the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setContentsMargins(0, 0, 0, 0);
    ReadColours();
    UpdateImageOffset();
}

// The items go first, while the bar they ask about is still whole.
CToolBarEx::~CToolBarEx() {
    ClearItems();
}

// The lists are emptied before the actions are deleted. Each action owns the widget addWidget
// wrapped in it, and an event sent while that widget goes then finds no index for it, so nothing
// reads a half-deleted item.
void CToolBarEx::ClearItems() {
    const std::vector<QAction*> itemActions = std::move(m_itemActions);
    m_itemActions.clear();
    m_items.clear();
    m_images.clear();
    for (QAction* action : itemActions) delete action;
}

// The bitmap is a row of images side by side: 160 pixels at a width of 16 give images 0 to 9. All
// entries are checked before the old items are cleared, so a refused call leaves the bar as it
// was. An entry without an action becomes a separator.
bool CToolBarEx::LoadToolBar(const QImage& bitmap, QSize imageSize,
                             const std::vector<ToolBarEntry>& entries) {
    if (bitmap.isNull() || imageSize.width() <= 0 || imageSize.height() <= 0 ||
        bitmap.height() < imageSize.height())
        return false;
    const int imageCount = bitmap.width() / imageSize.width();
    for (const ToolBarEntry& entry : entries) {
        if (entry.action != nullptr && (entry.image < 0 || entry.image >= imageCount)) return false;
    }
    ClearItems();
    m_bitmap = bitmap;
    // The old index would point into the list that was just cleared.
    m_iHotButton = -1;
    // Seven pixels more than the image each way, so 16 x 15 images get 23 x 22 buttons.
    if (!SetSizes(imageSize + QSize(7, 7), imageSize)) return false;
    RemapImageWell();
    for (const ToolBarEntry& entry : entries) {
        QWidget* item = entry.action != nullptr
                            ? static_cast<QWidget*>(new ToolBarButton(this, entry.action))
                            : static_cast<QWidget*>(new ToolBarSeparator(this));
        // Pointer events over an item go to the item, not to the bar; the filter brings them to
        // the hot tracking and the Shift check.
        item->installEventFilter(this);
        // The three lists run in step: one index names an item's action, its widget and its image.
        // A separator holds -1 as its image.
        m_itemActions.push_back(addWidget(item));
        m_items.push_back(item);
        m_images.push_back(entry.action != nullptr ? entry.image : -1);
    }
    update();
    return true;
}

// Sizes are refused before anything changes. A button smaller than its image would give a negative
// image offset.
bool CToolBarEx::SetSizes(QSize buttonSize, QSize imageSize) {
    if (imageSize.width() <= 0 || imageSize.height() <= 0 ||
        buttonSize.width() < imageSize.width() || buttonSize.height() < imageSize.height())
        return false;
    m_sizeButton = buttonSize;
    m_sizeImage = imageSize;
    UpdateImageOffset();
    setIconSize(imageSize);
    for (QWidget* item : m_items) item->updateGeometry();
    update();
    return true;
}

bool CToolBarEx::SetSeparatorWidth(int index, int width) {
    if (index < 0 || index >= ButtonCount() || width < 0) return false;
    // Only separators have a width of their own; for a button's index the call returns false.
    auto* separator = dynamic_cast<ToolBarSeparator*>(m_items[size_t(index)]);
    if (separator == nullptr) return false;
    separator->SetWidth(width);
    update();
    return true;
}

int CToolBarEx::ButtonCount() const {
    return int(m_items.size());
}

QWidget* CToolBarEx::ItemWidget(int index) const {
    return index >= 0 && index < ButtonCount() ? m_items[size_t(index)] : nullptr;
}

// Returns -1 for a widget that is not an item, null included. The event code relies on this to
// ignore items being added or removed.
int CToolBarEx::IndexOf(const QWidget* widget) const {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i] == widget) return int(i);
    }
    return -1;
}

// The index must be valid. The word is built from the widgets' present state at each call and
// stored nowhere, which lets ToolBarButton compare it before and after an event.
unsigned CToolBarEx::StyleWord(int index) const {
    const QWidget* widget = m_items[size_t(index)];
    unsigned style = 0;
    if (const auto* separator = dynamic_cast<const ToolBarSeparator*>(widget)) {
        style |= kButtonStyleSeparator;
        // A separator that ends a row: the next shown item starts a new one.
        for (size_t next = size_t(index) + 1; next < m_items.size(); ++next) {
            if (m_items[next]->isHidden()) continue;
            // Only the next shown item counts. In a horizontal bar a separator with top 3 followed
            // by an item with top 25 ends its row; with both at 3 it does not.
            const QRect here = separator->geometry(), there = m_items[next]->geometry();
            if (Horizontal() ? there.top() > here.top() : there.left() > here.left())
                style |= kButtonStateWrap;
            break;
        }
    } else if (const auto* button = dynamic_cast<const QToolButton*>(widget)) {
        const QAction* action = button->defaultAction();
        if (action != nullptr && action->isChecked()) style |= kButtonStateChecked;
        if (button->isDown()) style |= kButtonStatePressed;
        // A button without an action has nothing to trigger and counts as disabled.
        if (action == nullptr || !action->isEnabled()) style |= kButtonStateDisabled;
    }
    if (widget->isHidden()) style |= kButtonStateHidden;
    return style;
}

// An index out of range gives a default item instead of failing. For a separator the image field
// carries its width, not an image number.
ToolBarItem CToolBarEx::Item(int index) const {
    ToolBarItem item;
    if (index < 0 || index >= ButtonCount()) return item;
    const QWidget* widget = m_items[size_t(index)];
    item.rect = widget->geometry();
    item.style = StyleWord(index);
    if (const auto* separator = dynamic_cast<const ToolBarSeparator*>(widget)) {
        item.image = separator->Width();
    } else if (const auto* button = dynamic_cast<const QToolButton*>(widget)) {
        item.image = m_images[size_t(index)];
        // The property is the command's number; an action without it gives 0.
        if (const QAction* action = button->defaultAction())
            item.id = action->property("commandId").toUInt();
    }
    return item;
}

std::vector<ToolBarItem> CToolBarEx::Items() const {
    std::vector<ToolBarItem> items;
    items.reserve(m_items.size());
    for (int i = 0; i < ButtonCount(); ++i) items.push_back(Item(i));
    return items;
}

void CToolBarEx::InvalidateButton(int index) {
    // The update goes to the bar, not the button, because the bar does the painting.
    if (index >= 0 && index < ButtonCount()) update(m_items[size_t(index)]->geometry());
}

bool CToolBarEx::Horizontal() const {
    return orientation() == Qt::Horizontal;
}

bool CToolBarEx::Floating() const {
    return isFloating();
}

void CToolBarEx::ReadColours() {
    m_colours = ToolBarColours::FromPalette(palette());
}

void CToolBarEx::RemapImageWell() {
    // Mapped from the loaded bitmap each time, never from an earlier result, so repeated palette
    // changes do not add up.
    m_imageWell = m_bitmap.isNull() ? QImage() : MapButtonColours(m_bitmap, palette());
}

void CToolBarEx::UpdateImageOffset() {
    // Centres the image: a 16 x 15 image in a 23 x 22 button starts at (3, 3), the odd pixel
    // falling to the right and bottom.
    m_ptImageOffset = QPoint((m_sizeButton.width() - m_sizeImage.width()) / 2,
                             (m_sizeButton.height() - m_sizeImage.height()) / 2);
}

// Painting ----------------------------------------------------------------------------------

void CToolBarEx::paintEvent(QPaintEvent* event) {
    if (m_imageWell.isNull()) {
        // Nothing loaded yet: Qt's own buttons on the face colour.
        QPainter(this).fillRect(event->rect(), m_colours.face);
        QToolBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    PaintBar(painter, event->rect(), mapFromGlobal(QCursor::pos()), TopLevelActive(), Items());
}

// The order matters: the face goes first, as it covers everything, then border, grip and items on
// top. The saved state takes the clip rectangle off the caller's painter again.
void CToolBarEx::PaintBar(QPainter& painter, const QRect& update, QPoint cursor, bool active,
                          const std::vector<ToolBarItem>& items) {
    painter.save();
    painter.setClipRect(update);
    painter.fillRect(update, m_colours.face);
    QRect client = rect();
    PaintBorders(painter, client);
    PaintGripper(painter);
    PaintItems(painter, update, cursor, active, items);
    painter.restore();
}

void CToolBarEx::PaintItems(QPainter& painter, const QRect& update, QPoint cursor, bool active,
                            const std::vector<ToolBarItem>& items) {
    // The image list is made afresh from the image well at every paint, the face colour as mask.
    const std::vector<QImage> images = BuildImageList(m_imageWell, m_sizeImage, m_colours.face);
    m_bOwnImageList = true;

    // The cast gives null when the notify window does not take custom draw notices; every notice
    // is then answered with 0 and the bar draws everything itself.
    auto* target = dynamic_cast<ToolBarCustomDrawTarget*>(m_hwndNotify.data());
    ToolBarCustomDraw draw;
    draw.bar = this;
    draw.windowId = property("windowId").toInt();
    draw.painter = &painter;
    // One draw record serves all notices, so its rectangle, item and state must be filled in
    // before each call.
    const auto notify = [&](unsigned stage) {
        draw.stage = stage;
        return target != nullptr ? target->OnToolBarCustomDraw(draw) : 0;
    };
    // This first answer decides for the whole paint whether the target hears of single items and
    // of the end.
    const int paintAnswer = notify(ToolBarCustomDraw::kPrePaint);
    int itemAnswer = 0;

    for (const ToolBarItem& item : items) {
        const QRect rc = item.rect;
        if ((item.style & kButtonStateHidden) != 0) continue;
        if ((item.style & kButtonStyleSeparator) != 0) {
            // In a floating bar a separator at the end of a row has nothing after it to divide.
            if ((item.style & kButtonStateWrap) != 0 && Floating()) continue;
            PaintSeparator(painter, rc);
            continue;
        }
        if (!rc.intersects(update)) continue;
        ButtonLook look;
        look.pressed = (item.style & (kButtonStateChecked | kButtonStatePressed)) != 0;
        look.enabled = (item.style & kButtonStateDisabled) == 0;
        // The hot look comes from the cursor position handed in, not from m_iHotButton, which only
        // decides what gets repainted. The frame around a hot button also needs an active window.
        look.hot = rc.contains(cursor);
        look.hotFrame = look.hot && active;
        const int p = look.pressed ? 1 : 0;
        // A checked or held button shows the light background until the pointer is over it. Pen
        // and background are set before the item notice, since the target receives this same
        // painter.
        const QColor background = look.pressed && !look.hot ? m_colours.light : m_colours.face;
        painter.setPen(Qt::black);
        painter.setBackground(background);

        if ((paintAnswer & ToolBarCustomDraw::kNotifyItemDraw) != 0) {
            draw.rect = rc;
            draw.itemSpec = item.id;
            draw.itemState = (look.enabled ? 0 : unsigned(ToolBarCustomDraw::kItemDisabled)) |
                             (look.pressed ? unsigned(ToolBarCustomDraw::kItemChecked) : 0);
            itemAnswer = notify(ToolBarCustomDraw::kItemPrePaint);
            // A target that draws the item itself gets no post-paint notice for it either.
            if ((itemAnswer & ToolBarCustomDraw::kSkipDefault) != 0) continue;
        }

        // The button is put together off screen and copied in one piece, so no half-drawn state
        // reaches the bar.
        QImage dc(rc.size(), QImage::Format_RGB32);
        const QImage* image = item.image >= 0 && size_t(item.image) < images.size()
                                  ? &images[size_t(item.image)]
                                  : nullptr;
        PaintButtonFace(dc, rc.topLeft(), look, image, m_ptImageOffset, m_colours);
        // A pressed button's embossed area is one pixel smaller on each side: in a 23 x 22 button
        // it is 21 x 20 from (1, 1).
        if (!look.enabled) PaintDisabledImage(dc, dc.rect().adjusted(p, p, -p, -p));
        painter.drawImage(rc.topLeft(), dc);

        if ((itemAnswer & ToolBarCustomDraw::kNotifyPostPaint) != 0) {
            draw.rect = rc;
            notify(ToolBarCustomDraw::kItemPostPaint);
        }
    }
    if ((paintAnswer & ToolBarCustomDraw::kNotifyPostPaint) != 0) {
        // The last notice concerns the whole bar, so the last item's values are cleared from the
        // record.
        draw.rect = QRect();
        draw.itemSpec = 0;
        draw.itemState = 0;
        notify(ToolBarCustomDraw::kPostPaint);
    }
    m_bOwnImageList = false;
}

void CToolBarEx::PaintDisabledImage(QImage& dc, const QRect& r) {
    EmbossDisabled(dc, r, m_colours);
}

void CToolBarEx::PaintSeparator(QPainter& painter, const QRect& rc) {
    // A wide separator makes room (for a control, say) and shows no line; its width runs
    // along the bar.
    if ((Horizontal() ? rc.width() : rc.height()) > kSeparatorWidth) return;
    QRect line;
    if (Horizontal()) {
        // The middle of the separator: left 40 and width 8 give x = 44, and the two-pixel line
        // covers columns 43 and 44.
        const int x = (rc.left() + rc.left() + rc.width()) / 2;
        line = QRect(x - 1, rc.top(), 2, rc.height());
    } else {
        const int y = (rc.top() + rc.top() + rc.height()) / 2;
        line = QRect(rc.left(), y - 1, m_sizeButton.width(), 2);
    }
    Draw3dRect(painter, line, m_colours.shadow, m_colours.highlight);
}

// A bar that cannot be dragged to a dock, or is floating, has no grip. In a horizontal bar the two
// ridges cover columns 4 to 6 and 7 to 9, just short of the buttons at 10.
void CToolBarEx::PaintGripper(QPainter& painter) {
    if (Floating() || !isMovable() || allowedAreas() == Qt::NoToolBarArea) return;
    QRect grip = rect().adjusted(4, 4, -4, -4);
    QPoint step;
    if (Horizontal()) {
        grip.setWidth(3);
        step = QPoint(3, 0);
    } else {
        grip.setHeight(3);
        step = QPoint(0, 3);
    }
    Draw3dRect(painter, grip, m_colours.highlight, m_colours.shadow);
    Draw3dRect(painter, grip.translated(step), m_colours.highlight, m_colours.shadow);
}

// The rectangle is also a result: it comes back without the border, by one pixel on each side when
// floating, by two on the lined side when docked.
void CToolBarEx::PaintBorders(QPainter& painter, QRect& rect) {
    // A floating bar has no frame of the window system's: a raised frame stands in for it.
    if (Floating()) {
        Draw3dRect(painter, rect, m_colours.highlight, m_colours.shadow);
        rect.adjust(1, 1, -1, -1);
        return;
    }
    // Docked: one shadow line on the side that faces the frame's inside.
    const auto* frame = qobject_cast<const QMainWindow*>(parentWidget());
    // Without a main window as parent the bar is drawn as if docked at the top, with its line
    // below.
    const Qt::ToolBarArea area = frame != nullptr ? frame->toolBarArea(this) : Qt::TopToolBarArea;
    switch (area) {
        case Qt::BottomToolBarArea:
            painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), m_colours.shadow);
            rect.setTop(rect.top() + 2);
            break;
        case Qt::LeftToolBarArea:
            painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), m_colours.shadow);
            rect.setRight(rect.right() - 2);
            break;
        case Qt::RightToolBarArea:
            painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), m_colours.shadow);
            rect.setLeft(rect.left() + 2);
            break;
        default:
            painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), m_colours.shadow);
            rect.setBottom(rect.bottom() - 2);
            break;
    }
}

// Pointer, timer and state ------------------------------------------------------------------

bool CToolBarEx::TopLevelActive() const {
    // The frame the bar belongs to, docked or floating.
    const QWidget* top =
        isWindow() && parentWidget() != nullptr ? parentWidget()->window() : window();
    const QWidget* active = QApplication::activeWindow();
    // A floating bar is a window of its own, so either it or its frame may be the active one. A
    // disabled frame counts as inactive.
    return active != nullptr && (active == top || active == window()) && top->isEnabled();
}

// Finds the button under the point, in the bar's coordinates, and repaints only what changed:
// moving from button 2 to button 3 updates those two, moving within 3 updates none. Separators and
// disabled buttons never become hot.
void CToolBarEx::OnMouseMove(QPoint point) {
    if (!TopLevelActive()) return;
    const int previous = m_iHotButton;
    m_iHotButton = -1;
    for (int i = 0; i < ButtonCount(); ++i) {
        const unsigned style = StyleWord(i);
        if ((style & (kButtonStyleSeparator | kButtonStateDisabled)) != 0) continue;
        const QRect rc = m_items[size_t(i)]->geometry();
        if (rc.contains(point)) {
            if (i != previous) update(rc);
            m_iHotButton = i;
        } else if (i == previous) {
            update(rc);
        }
    }
    // Each move restarts the interval. Without the kill every move would leave one more timer
    // running.
    if (m_nHoverTimer != 0) killTimer(m_nHoverTimer);
    m_nHoverTimer = startTimer(kHoverTimerMs);
}

// A pointer that leaves the bar sends it no further move, so the timer looks for itself. It runs
// on while a button is hot and the pointer is inside the bar, and stops at the first tick without
// a hot button.
void CToolBarEx::OnHoverTimer() {
    if (m_iHotButton >= 0) {
        // Compared in screen coordinates, as the cursor may be over another window.
        if (!QRect(mapToGlobal(QPoint(0, 0)), size()).contains(QCursor::pos())) {
            InvalidateButton(m_iHotButton);
            m_iHotButton = -1;
        }
        if (m_iHotButton >= 0) return;
    }
    killTimer(m_nHoverTimer);
    m_nHoverTimer = 0;
}

void CToolBarEx::timerEvent(QTimerEvent* event) {
    if (m_nHoverTimer != 0 && event->timerId() == m_nHoverTimer) {
        OnHoverTimer();
        return;
    }
    QToolBar::timerEvent(event);
}

// True for a left press or double click with Shift held. Both event and eventFilter swallow such a
// press, so it neither pushes a button nor starts dragging the bar.
bool CToolBarEx::ShiftPressIgnored(QEvent* event) const {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    // The key as it is now, as well as when the press was queued.
    return ((mouse->modifiers() | QGuiApplication::queryKeyboardModifiers()) & Qt::ShiftModifier) !=
           0;
}

bool CToolBarEx::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && IndexOf(widget) >= 0) {
        if (ShiftPressIgnored(event)) return true;
        if (event->type() == QEvent::MouseMove) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The position is relative to the item, while OnMouseMove compares with geometries in
            // the bar's coordinates.
            OnMouseMove(widget->mapTo(this, mouse->position().toPoint()));
        }
    }
    return QToolBar::eventFilter(watched, event);
}

bool CToolBarEx::event(QEvent* event) {
    if (ShiftPressIgnored(event)) return true;
    switch (event->type()) {
        case QEvent::MouseMove:
            // Moves over the bar's bare parts arrive here, those over items through eventFilter. A
            // move onto a border thus ends the hot state at once.
            OnMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
            break;
        case QEvent::ApplicationPaletteChange:
        case QEvent::PaletteChange:
            // Face colour and image well both derive from the palette and must change together,
            // because PaintItems uses the face colour as the images' mask.
            ReadColours();
            RemapImageWell();
            update();
            break;
        default:
            break;
    }
    return QToolBar::event(event);
}

void CToolBarEx::moveEvent(QMoveEvent* event) {
    QToolBar::moveEvent(event);
    // Border and grip depend on where the bar sits, and a move by itself need not make Qt repaint
    // it.
    update();
}
