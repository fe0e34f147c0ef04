// The command resources and their actions.
#include "shell/commands.h"

#include <QAction>


const std::vector<PopupSpec>& MenuResource(int id) {
    static const std::vector<PopupSpec> menu128 = {
        {"&File",
         {{ID_FILE_NEW, "&New Corvane Window\tCtrl+N"},
          {ID_FILE_OPEN, "&Open Source File...\tCtrl+O"},
          {},
          {ID_FILE_PRINT_SETUP, "P&rint Setup..."},
          {},
          {ID_FILE_MRU_FILE1, "Recent File", true},
          {},
          {ID_APP_EXIT, "E&xit"}}},
        {"&View", {{ID_VIEW_TOOLBAR, "&Toolbar"}, {ID_VIEW_STATUS_BAR, "&Status Bar"}}},
        {"&Help", {{ID_HELP_FINDER, "&Help Topics"}, {}, {ID_APP_ABOUT, "&About Corvane..."}}},
    };
    static const std::vector<PopupSpec> menu129 = {
        {"&File",
         {{ID_FILE_NEW, "&New Corvane Window\tCtrl+N"},
          {ID_FILE_OPEN, "&Open Source File...\tCtrl+O"},
          {ID_FILE_SAVE_AS, "Save &As H.261 file..."},
          {ID_FILE_CLOSE, "&Close"},
          {},
          {ID_FILE_PRINT, "&Print...\tCtrl+P"},
          {ID_FILE_PRINT_PREVIEW, "Print Pre&view"},
          {ID_FILE_PRINT_SETUP, "P&rint Setup..."},
          {},
          {ID_FILE_SEND_MAIL, "Sen&d..."},
          {},
          {ID_FILE_MRU_FILE1, "Recent File", true},
          {},
          {ID_APP_EXIT, "E&xit"}}},
        {"V&ideo",
         {{ID_VIDEO_SOURCE, "&Source..."},
          {ID_VIDEO_FORMAT, "&Format..."},
          {ID_VIDEO_DISPLAY, "&Display..."},
          {ID_OPTION, "&Option..."}}},
        {"&View",
         {{ID_VIEW_TOOLBAR, "&Toolbar"},
          {ID_VIEW_STATUS_BAR, "&Status Bar"},
          {},
          {ID_OVERLAY_MODE, "&Overlay mode"},
          {ID_PREVIEW_MODE, "&Preview mode"}}},
        {"&Help", {{ID_HELP_FINDER, "&Help Topics"}, {}, {ID_APP_ABOUT, "&About Corvane..."}}},
    };
    return id == IDR_CAPTURETYPE ? menu129 : menu128;
}

const std::vector<AcceleratorSpec>& AcceleratorTable() {
    static const std::vector<AcceleratorSpec> table = {
        {QKeySequence(Qt::CTRL | Qt::Key_C), ID_EDIT_COPY},
        {QKeySequence(Qt::CTRL | Qt::Key_P), ID_FILE_PRINT},
        {QKeySequence(Qt::CTRL | Qt::Key_V), ID_EDIT_PASTE},
        {QKeySequence(Qt::ALT | Qt::Key_Backspace), ID_EDIT_UNDO},
        {QKeySequence(Qt::SHIFT | Qt::Key_Delete), ID_EDIT_CUT},
        {QKeySequence(Qt::Key_F1), ID_HELP},
        {QKeySequence(Qt::SHIFT | Qt::Key_F1), ID_CONTEXT_HELP},
        {QKeySequence(Qt::Key_F6), ID_NEXT_PANE},
        {QKeySequence(Qt::SHIFT | Qt::Key_F6), ID_PREV_PANE},
        {QKeySequence(Qt::CTRL | Qt::Key_Insert), ID_EDIT_COPY},
        {QKeySequence(Qt::SHIFT | Qt::Key_Insert), ID_EDIT_PASTE},
        {QKeySequence(Qt::CTRL | Qt::Key_X), ID_EDIT_CUT},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), ID_EDIT_UNDO},
    };
    return table;
}

QString CommandString(unsigned id) {
    static const std::map<unsigned, const char*> strings = {
        {ID_STOP_SAVE, "Stop save to H.261 file\nStop save to H.261 file"},
        {ID_OVERLAY_MODE, "Set view mode to overlay\nSet overlay mode"},
        {ID_PREVIEW_MODE, "Set view mode to preview\nSet preview mode"},
        {ID_VIDEO_FORMAT, "Set format of video capturing\nSet Video Format"},
        {ID_VIDEO_SOURCE, "Set source of video capturing\nSet Video Source"},
        {ID_VIDEO_DISPLAY, "Set video display\nSet Video Display"},
        {ID_OPTION, "Set option of h.261 encoding\nSet Option of H.261 Encoding"},
        {ID_FILE_NEW, "New video capture window\nNew Video Capture Window"},
        {ID_FILE_OPEN, "Open source file\nOpen Source File"},
        {ID_FILE_CLOSE, "Close the active document\nClose"},
        {ID_FILE_SAVE_AS, "Save as H.261 file\nSave As H.261 File"},
        {ID_FILE_PRINT_SETUP, "Change the printer and printing options\nPrint Setup"},
        {ID_FILE_PRINT, "Print the active document\nPrint"},
        {ID_FILE_PRINT_PREVIEW, "Display full pages\nPrint Preview"},
        {ID_FILE_SEND_MAIL, "Send the active document through electronic mail\nSend Mail"},
        {ID_APP_ABOUT, "About Corvane\nAbout Corvane"},
        {ID_APP_EXIT, "Quit corvane program\nExit"},
        {ID_HELP_FINDER, "List Help topics\nHelp Topics"},
        {ID_CONTEXT_HELP, "Display help for clicked on buttons, menus and windows\nHelp"},
        {ID_HELP, "Display help for current task or command\nHelp"},
        {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
        {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
        {AFX_IDS_IDLEMESSAGE, "For Help, press F1"},
        {AFX_IDS_HELPMODEMESSAGE, "Select an object on which to get Help"},
    };
    if (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_FILE1 + 15) return "Open this document";
    const auto found = strings.find(id);
    return found == strings.end() ? QString() : QString::fromUtf8(found->second);
}

QString StatusPrompt(unsigned id) {
    return CommandString(id).section('\n', 0, 0);
}

QString ToolTipText(unsigned id) {
    const QString text = CommandString(id);
    return text.contains('\n') ? text.section('\n', 1) : QString();
}

CommandActions::CommandActions(QObject* parent, std::function<void(unsigned)> onCommand)
    : QObject(parent), handler(std::move(onCommand)) {}

QAction* CommandActions::Action(unsigned id) {
    if (const auto found = actions.find(id); found != actions.end()) return found->second;
    auto* action = new QAction(this);
    action->setProperty("commandId", id);
    // The text of its first menu item; the prompts of the string table.
    for (const int menu : {IDR_CAPTURETYPE, IDR_MAINFRAME}) {
        for (const PopupSpec& popup : MenuResource(menu)) {
            for (const MenuItemSpec& item : popup.items) {
                if (item.id == id && action->text().isEmpty()) action->setText(item.text);
            }
        }
    }
    action->setStatusTip(StatusPrompt(id));
    action->setToolTip(ToolTipText(id).isEmpty() ? action->text() : ToolTipText(id));
    action->setWhatsThis(StatusPrompt(id));
    // Menus show what follows a tab as the shortcut; the accelerator table, not the action,
    // decides which keys act.
    action->setShortcutContext(Qt::WidgetShortcut);
    action->setMenuRole(QAction::NoRole);
    connect(action, &QAction::triggered, this, [this, id] { handler(id); });
    actions[id] = action;
    return action;
}

void SetCommandState(QAction* action, bool enabled, bool checked) {
    if (action->isEnabled() != enabled) action->setEnabled(enabled);
    // Checkable only while checked: an unchecked item shows no mark at all, as the menus of the
    // document's rules expect, and a click never toggles the state behind the rules' back.
    if (action->isChecked() != checked || action->isCheckable() != checked) {
        action->setCheckable(checked);
        action->setChecked(checked);
    }
}
