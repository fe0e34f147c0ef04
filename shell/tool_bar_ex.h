// The program's flat tool bar: Qt's tool bar for layout, docking, tips and commands, painted here.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QToolBar>
#include <vector>

#include "shell/tool_bar_paint.h"

class QAction;
class QPainter;
class ToolBarButton;

struct ToolBarEntry {
    QAction* action = nullptr;  // null: a separator
    int image = -1;             // index of its 16 x 15 image in the bitmap
};

// One button or separator as the painting sees it, in the bar's coordinates.
struct ToolBarItem {
    QRect rect;
    unsigned id = 0;     // the command id (the action's "commandId" property), 0 for none
    unsigned style = 0;  // kButtonStyle* and kButtonState* bits
    int image = -1;      // index into the image list; for a separator its width
};

class CToolBarEx;

// What the bar tells its parent before and after painting, so that the parent can take over
// single buttons. The parent takes part by implementing ToolBarCustomDrawTarget.
struct ToolBarCustomDraw {
    enum Stage : unsigned {
        kPrePaint = 0x1,
        kPostPaint = 0x2,
        kItemPrePaint = 0x10001,
        kItemPostPaint = 0x10002,
    };
    // Answers: a pre-paint answer holding kNotifyItemDraw asks for the item stages, one holding
    // kNotifyPostPaint for the post-paint stages; an item pre-paint answer of kSkipDefault
    // leaves that button to the parent.
    enum Answer : int {
        kDoDefault = 0,
        kSkipDefault = 0x4,
        kNotifyPostPaint = 0x10,
        kNotifyItemDraw = 0x20,
    };
    // Item state bits.
    enum ItemState : unsigned { kItemDisabled = 0x4, kItemChecked = 0x8 };

    CToolBarEx* bar = nullptr;  // the sender
    int windowId = 0;           // the bar's "windowId" property
    unsigned stage = 0;
    QPainter* painter = nullptr;
    QRect rect;              // item stages: the button's rectangle
    unsigned itemSpec = 0;   // item stages: the command id
    unsigned itemState = 0;  // item stages: ItemState bits
    quintptr itemParam = 0;  // always 0
};

class ToolBarCustomDrawTarget {
  public:
    virtual ~ToolBarCustomDrawTarget() = default;
    virtual int OnToolBarCustomDraw(const ToolBarCustomDraw& draw) = 0;
};

class CToolBarEx : public QToolBar {
    Q_OBJECT
  public:
    explicit CToolBarEx(QWidget* parent);
    ~CToolBarEx() override;

    // The tool bar resource: the image well (a row of images of imageSize) and the buttons in
    // order. False if the bitmap is empty or an image index lies outside it.
    bool LoadToolBar(const QImage& bitmap, QSize imageSize,
                     const std::vector<ToolBarEntry>& entries);

    // The button and image sizes; false (nothing changed) unless the button holds the image.
    bool SetSizes(QSize buttonSize, QSize imageSize);
    QSize ButtonSize() const { return m_sizeButton; }
    QSize ImageSize() const { return m_sizeImage; }
    QPoint ImageOffset() const { return m_ptImageOffset; }

    // A separator wider than the standard 8 pixels keeps its room but draws no line.
    bool SetSeparatorWidth(int index, int width);

    int ButtonCount() const;
    ToolBarItem Item(int index) const;
    std::vector<ToolBarItem> Items() const;
    QWidget* ItemWidget(int index) const;
    void InvalidateButton(int index);

    const ToolBarColours& Colours() const { return m_colours; }
    int HotButton() const { return m_iHotButton; }
    bool HoverTimerRunning() const { return m_nHoverTimer != 0; }

    // The whole bar's painting as its paint event does it (with Items()), onto any painter:
    // update is the area to paint, cursor the pointer's position in the bar's coordinates.
    // Tests call it with the states they set;
    // active says whether the bar's frame is the active window (no hot frame otherwise).
    void PaintBar(QPainter& painter, const QRect& update, QPoint cursor, bool active,
                  const std::vector<ToolBarItem>& items);
    // The buttons' and separators' part of it.
    void PaintItems(QPainter& painter, const QRect& update, QPoint cursor, bool active,
                    const std::vector<ToolBarItem>& items);

    bool Horizontal() const;
    bool Floating() const;

  protected:
    virtual void PaintDisabledImage(QImage& dc, const QRect& r);
    virtual void PaintSeparator(QPainter& painter, const QRect& rc);
    virtual void PaintGripper(QPainter& painter);
    virtual void PaintBorders(QPainter& painter, QRect& rect);

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    friend class ToolBarButton;

    void ReadColours();
    void RemapImageWell();
    void UpdateImageOffset();
    void OnMouseMove(QPoint point);
    void OnHoverTimer();
    bool TopLevelActive() const;
    bool ShiftPressIgnored(QEvent* event) const;
    unsigned StyleWord(int index) const;
    int IndexOf(const QWidget* widget) const;
    void ClearItems();

    QPoint m_ptImageOffset;
    ToolBarColours m_colours;
    int m_iHotButton = -1;
    int m_nHoverTimer = 0;
    QPointer<QWidget> m_hwndNotify;
    bool m_bOwnImageList = false;

    QSize m_sizeButton{23, 22};
    QSize m_sizeImage{16, 15};
    QImage m_bitmap;     // the bitmap as loaded
    QImage m_imageWell;  // the same with its standard colours mapped to the palette's
    std::vector<QAction*> m_itemActions;  // the bar's actions that hold them (and own them)
    std::vector<QWidget*> m_items;        // the buttons and separators, in order
    std::vector<int> m_images;            // each item's image index, -1 for a separator
};
