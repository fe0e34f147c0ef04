// The main window.
#include "shell/main_frame.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <QWhatsThis>

#include "shell/commands.h"
#include "shell/corvo_app.h"
#include "shell/key_locks.h"
#include "shell/run_status.h"
#include "shell/shell_document.h"
#include "shell/tool_bar_ex.h"

namespace {

constexpr int kIndicatorIds[3] = {int(ID_INDICATOR_CAPS), int(ID_INDICATOR_NUM),
                                  int(ID_INDICATOR_SCRL)};
constexpr const char* kIndicatorTexts[3] = {"CAP", "NUM", "SCRL"};
// The lock keys and the run's field are looked at this often.
constexpr int kPollMs = 250;

}  // namespace

void FrameStatusText::SetText(const std::string& text) {
    if (window) window->SetMessageText(QString::fromStdString(text));
}

CMainFrame::CMainFrame(CORVOApp& owner) : app(owner) {
    actions = new CommandActions(this, [this](unsigned id) { app.OnCommand(id); });
}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::LoadFrame() {
    // The first position and size: the screen's free area less 40 pixels each way.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect free = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    setGeometry(free.x() + 20, free.y() + 20, free.width() - 40, free.height() - 40);
    setWindowTitle("Corvane");
    setWindowIcon(app.ProgramIcon());
    setAcceptDrops(true);

    mdiArea = new QMdiArea(this);
    mdiArea->setObjectName("mdiClient");
    setCentralWidget(mdiArea);
    connect(mdiArea, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        app.OnActivated(window);
    });

    toolBar = new CToolBarEx(this);
    toolBar->setObjectName("toolBar");
    toolBar->setWindowTitle("Toolbar");
    toolBar->setProperty("windowId", ID_VIEW_TOOLBAR);
    const std::vector<ToolBarEntry> buttons = {
        {actions->Action(ID_FILE_SAVE_AS), 0}, {actions->Action(ID_STOP_SAVE), 1},
        {nullptr, -1},
        {actions->Action(ID_VIDEO_FORMAT), 2}, {actions->Action(ID_VIDEO_SOURCE), 3},
        {nullptr, -1},
        {actions->Action(ID_FILE_PRINT), 4},   {actions->Action(ID_APP_ABOUT), 5},
        {actions->Action(ID_CONTEXT_HELP), 6},
    };
    if (!toolBar->LoadToolBar(QImage(":/toolbar.bmp"), QSize(16, 15), buttons)) return false;
    toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    toolBar->setMovable(true);
    toolBar->setFloatable(true);
    addToolBar(Qt::TopToolBarArea, toolBar);

    QStatusBar* bar = statusBar();
    bar->setObjectName("statusBar");
    bar->setProperty("windowId", ID_VIEW_STATUS_BAR);
    messagePane = new QLabel(bar);
    messagePane->setObjectName("messagePane");
    messagePane->setMinimumWidth(1);
    bar->addWidget(messagePane, 1);
    runStatus = new RunStatusField(bar);
    runStatus->setObjectName("runStatus");
    runStatus->hide();
    bar->addPermanentWidget(runStatus);
    for (int i = 0; i < 3; ++i) {
        indicators[i] = new QLabel(bar);
        indicators[i]->setProperty("indicatorId", kIndicatorIds[i]);
        indicators[i]->setAlignment(Qt::AlignCenter);
        indicators[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        indicators[i]->setMinimumWidth(indicators[i]->fontMetrics().horizontalAdvance(
                                           kIndicatorTexts[i]) + 12);
        bar->addPermanentWidget(indicators[i]);
    }
    messageText = StatusPrompt(AFX_IDS_IDLEMESSAGE);
    messagePane->setText(messageText);

    BuildMenus();
    SetMenuResource(IDR_MAINFRAME);
    // Laid out now, although hidden: the first document is sized and centred in the MDI area
    // before the window is shown.
    layout()->activate();

    // The accelerator table: the keys act through their commands, whatever the menus say.
    for (const AcceleratorSpec& accelerator : AcceleratorTable()) {
        auto* shortcut = new QAction(this);
        shortcut->setShortcut(accelerator.key);
        shortcut->setShortcutContext(Qt::WindowShortcut);
        const unsigned id = accelerator.id;
        connect(shortcut, &QAction::triggered, this, [this, id] { app.OnAccelerator(id); });
        addAction(shortcut);
    }

    // Update handlers run when the event loop has nothing else to do, as the framework's do.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { OnIdle(); });
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this] {
        UpdateIndicators();
        UpdateRunStatus();
    });
    poll->start(kPollMs);
    UpdateIndicators();
    return true;
}

void CMainFrame::BuildMenus() {
    for (const int id : {IDR_MAINFRAME, IDR_CAPTURETYPE}) {
        QList<QMenu*>& built = id == IDR_MAINFRAME ? menus128 : menus129;
        for (const PopupSpec& popup : MenuResource(id)) {
            auto* menu = new QMenu(popup.title, this);
            for (const MenuItemSpec& item : popup.items) {
                if (item.id == 0) {
                    menu->addSeparator();
                } else if (item.id == ID_FILE_MRU_FILE1) {
                    // The place holder stands for the recent-file list.
                    for (unsigned mru = ID_FILE_MRU_FILE1; mru <= ID_FILE_MRU_FILE4; ++mru) {
                        menu->addAction(actions->Action(mru));
                    }
                } else {
                    menu->addAction(actions->Action(item.id));
                }
            }
            built << menu;
        }
    }
    app.UpdateRecentFileMenu();
}

void CMainFrame::SetMenuResource(int id) {
    if (menuShown == id) return;
    menuShown = id;
    menuBar()->clear();
    for (QMenu* menu : id == IDR_MAINFRAME ? menus128 : menus129) menuBar()->addMenu(menu);
}

void CMainFrame::SetMessageText(const QString& text) {
    messageText = text;
    if (!promptShown) messagePane->setText(text);
}

QString CMainFrame::MessageText() const {
    return messagePane->text();
}

bool CMainFrame::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::StatusTip: {
            // A prompt while the pointer is over a menu item or button; the text of the pane
            // comes back when it leaves.
            const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
            promptShown = !tip.isEmpty();
            messagePane->setText(promptShown ? tip : messageText);
            return true;
        }
        case QEvent::EnterWhatsThisMode:
            promptShown = true;
            messagePane->setText(StatusPrompt(AFX_IDS_HELPMODEMESSAGE));
            break;
        case QEvent::LeaveWhatsThisMode:
            promptShown = false;
            messagePane->setText(messageText);
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            UpdateIndicators();
            break;
        default:
            break;
    }
    return QMainWindow::event(event);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Every document closes first: a run ends its stream before the program goes.
    app.CloseAllDocuments();
    if (helpWindow) helpWindow->window()->close();
    event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls() || !app.CommandEnabled(ID_FILE_OPEN)) return;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) files << url.toLocalFile();
    }
    // After the drop has returned to its source, as a file chosen in the open dialog.
    QTimer::singleShot(0, this, [this, files] {
        for (const QString& file : files) {
            if (!app.CommandEnabled(ID_FILE_OPEN)) break;
            app.OpenDocumentFile(file.toStdString());
        }
    });
}

void CMainFrame::OnIdle() {
    static bool busy = false;
    if (busy) return;
    busy = true;
    for (const auto& [id, action] : actions->All()) {
        CCmdUI state;
        state.m_nID = id;
        app.UpdateCommand(state);
        SetCommandState(action, state.enabled, state.checked);
    }
    app.UpdateDocumentCaptions();
    busy = false;
}

void CMainFrame::UpdateIndicators() {
    const std::optional<KeyLocks> locks = ReadKeyLocks();
    const bool on[3] = {locks && locks->caps, locks && locks->num, locks && locks->scroll};
    for (int i = 0; i < 3; ++i) {
        const QString text = on[i] ? kIndicatorTexts[i] : "";
        if (indicators[i]->text() != text) indicators[i]->setText(text);
    }
}

void CMainFrame::UpdateRunStatus() {
    RunProgress progress;
    const bool shown = app.ActiveRunProgress(progress);
    if (shown) runStatus->Show(progress);
    if (runStatus->isHidden() == shown) runStatus->setVisible(shown);
}

void CMainFrame::OnUpdateFrameTitle() {
    const ShellDocument* active = app.ActiveDocument();
    setWindowTitle(active != nullptr ? "Corvane - " + active->Title() : QString("Corvane"));
}

void CMainFrame::OnHelpFinder() {
    if (!helpWindow) {
        auto* window = new QDialog(this, Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle("Corvane Help");
        window->resize(640, 560);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        helpWindow = new QTextBrowser(window);
        helpWindow->setObjectName("helpBrowser");
        helpWindow->setOpenExternalLinks(true);
        helpWindow->setSource(QUrl("qrc:/help/index.html"));
        layout->addWidget(helpWindow);
    }
    helpWindow->window()->show();
    helpWindow->window()->raise();
    helpWindow->window()->activateWindow();
}

void CMainFrame::OnContextHelp() {
    if (!QWhatsThis::inWhatsThisMode()) QWhatsThis::enterWhatsThisMode();
}
