// The main window: the MDI area, the tool bar, the status bar with its message pane and
// indicators, the menus of the active window, and the help commands.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTextBrowser>
#include <memory>

#include "sources/shell_seams.h"

class CORVOApp;
class CToolBarEx;
class CommandActions;
class QLabel;
class QMdiArea;
class QMenu;
class RunStatusField;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    explicit CMainFrame(CORVOApp& app);
    ~CMainFrame() override;

    // Creates the frame from resource 128: position, size, MDI area, tool bar, status bar,
    // docking, icon. False when a part could not be made.
    bool LoadFrame();

    QMdiArea* MdiArea() const { return mdiArea; }
    CommandActions& Actions() const { return *actions; }
    CToolBarEx* ToolBar() const { return toolBar; }
    RunStatusField* RunStatus() const { return runStatus; }
    // The menu of resource 128 (no document window) or 129.
    void SetMenuResource(int id);

    // The message pane: its text now, and the text it returns to after a prompt.
    void SetMessageText(const QString& text);
    QString MessageText() const;

    // Idle-time work: every command's enabled and checked state, the title, the run's field.
    void OnIdle();
    void OnUpdateFrameTitle();
    // The timer's work: the lock keys' indicators and the run's field.
    void UpdateIndicators();
    void UpdateRunStatus();

    // The help commands.
    void OnHelpFinder();
    void OnContextHelp();
    QTextBrowser* HelpWindow() const { return helpWindow; }

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void BuildMenus();

    CORVOApp& app;
    CommandActions* actions = nullptr;
    QMdiArea* mdiArea = nullptr;
    CToolBarEx* toolBar = nullptr;
    QLabel* messagePane = nullptr;
    QLabel* indicators[3] = {};
    RunStatusField* runStatus = nullptr;
    QList<QMenu*> menus128, menus129;
    int menuShown = 0;
    QString messageText;  // what the pane shows when no prompt is up
    bool promptShown = false;
    QPointer<QTextBrowser> helpWindow;
};

// The status bar's message pane as the runs write to it; it outlives the window.
class FrameStatusText : public StatusBarText {
  public:
    explicit FrameStatusText(CMainFrame* frame) : window(frame) {}
    void SetText(const std::string& text) override;

  private:
    QPointer<CMainFrame> window;
};
