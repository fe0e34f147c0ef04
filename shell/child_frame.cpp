// The child frame.
#include "shell/child_frame.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>

#include "shell/commands.h"

CChildFrame::CChildFrame(QWidget* parent) : QMdiSubWindow(parent) {
    // A caption only: no system menu and none of its buttons.
    setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setOption(QMdiSubWindow::RubberBandResize, false);
    resize(352, 288);
    move(0, 0);
}

void CChildFrame::SetSizable(bool on) {
    sizable = on;
    if (on) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setFixedSize(size());
    }
}

void CChildFrame::MoveFrame(int x, int y, int width, int height) {
    if (!sizable) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    setGeometry(x, y, width, height);
    if (!sizable) setFixedSize(width, height);
}

QSize CChildFrame::ClientSize() const {
    ensurePolished();
    const QMargins margins = layout() != nullptr ? layout()->contentsMargins() : contentsMargins();
    return QSize(std::max(0, width() - margins.left() - margins.right()),
                 std::max(0, height() - margins.top() - margins.bottom()));
}

void CChildFrame::closeEvent(QCloseEvent* event) {
    // The document decides: it stops its run and destroys this frame itself.
    event->ignore();
    if (onCloseRequested) onCloseRequested();
}

void UpdateVideoMenu(QMenuBar* menuBar, int driverCount,
                     const std::function<QAction*(int)>& driverAction) {
    if (menuBar == nullptr) return;
    const QList<QAction*> popups = menuBar->actions();
    QMenu* video = nullptr;
    for (auto it = popups.rbegin(); it != popups.rend() && video == nullptr; ++it) {
        QMenu* popup = (*it)->menu();
        if (popup == nullptr) continue;
        const QList<QAction*> items = popup->actions();
        if (items.size() > 3 && items[3]->property("commandId").toUInt() == ID_OPTION) {
            video = popup;
        }
    }
    if (video == nullptr) return;
    QList<QAction*> items = video->actions();
    for (qsizetype i = items.size() - 1; i >= 4; --i) {
        video->removeAction(items[i]);
        // Separators belong to the menu; driver actions are shared and stay.
        if (items[i]->isSeparator()) delete items[i];
    }
    if (driverCount < 1) return;
    video->addSeparator();
    for (int index = 0; index < driverCount; ++index) video->addAction(driverAction(index));
}
