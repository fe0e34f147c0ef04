// The child frame of a document window: a caption and a sizing frame, no system menu, no
// minimise or maximise buttons, hidden until the document is ready.
#pragma once

#include <QMdiSubWindow>
#include <functional>

class QMenuBar;

class CChildFrame : public QMdiSubWindow {
    Q_OBJECT
  public:
    explicit CChildFrame(QWidget* parent = nullptr);

    // Where the document's window asks to close (the framework routes it to the document).
    std::function<void()> onCloseRequested;

    // Without a sizing frame the frame keeps the size it is given.
    void SetSizable(bool sizable);
    bool Sizable() const { return sizable; }
    // Sets the outer size (and position in the MDI area) as the document asks.
    void MoveFrame(int x, int y, int width, int height);
    // The outer size less the caption and the borders.
    QSize ClientSize() const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    bool sizable = true;
};

struct DriverEntry;
// The "V&ideo" menu's driver items: from the last pop-up to the first, the one whose item 3 is
// "&Option..." loses every item from 4 on and gets a separator and one item per driver.
// `driverAction(index)` gives the action of driver entry `index`.
void UpdateVideoMenu(QMenuBar* menuBar, int driverCount,
                     const std::function<QAction*(int)>& driverAction);
