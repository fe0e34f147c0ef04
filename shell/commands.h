// The program's commands: their ids, the string table's prompts, menus 128 and 129, accelerator
// table 128, and one QAction per command shared by the menus and the tool bar.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "sources/corvo_doc.h"

class QAction;
class QWidget;

// Commands beside the document's (sources/corvo_doc.h).
inline constexpr unsigned ID_FILE_CLOSE = 57602;
inline constexpr unsigned ID_FILE_PRINT_SETUP = 57606;
inline constexpr unsigned ID_FILE_PRINT = 57607;
inline constexpr unsigned ID_FILE_PRINT_DIRECT = 57608;
inline constexpr unsigned ID_FILE_PRINT_PREVIEW = 57609;
inline constexpr unsigned ID_FILE_SEND_MAIL = 57612;
inline constexpr unsigned ID_FILE_MRU_FILE4 = 57619;
inline constexpr unsigned ID_EDIT_COPY = 57634;
inline constexpr unsigned ID_EDIT_CUT = 57635;
inline constexpr unsigned ID_EDIT_PASTE = 57637;
inline constexpr unsigned ID_EDIT_UNDO = 57643;
inline constexpr unsigned ID_APP_ABOUT = 57664;
inline constexpr unsigned ID_APP_EXIT = 57665;
inline constexpr unsigned ID_HELP_FINDER = 57667;
inline constexpr unsigned ID_CONTEXT_HELP = 57669;
inline constexpr unsigned ID_HELP = 57670;
inline constexpr unsigned ID_DEFAULT_HELP = 57671;
inline constexpr unsigned ID_NEXT_PANE = 57680;
inline constexpr unsigned ID_PREV_PANE = 57681;
inline constexpr unsigned ID_VIEW_TOOLBAR = 59392;
inline constexpr unsigned ID_VIEW_STATUS_BAR = 59393;
inline constexpr unsigned ID_INDICATOR_CAPS = 59137;
inline constexpr unsigned ID_INDICATOR_NUM = 59138;
inline constexpr unsigned ID_INDICATOR_SCRL = 59139;
inline constexpr unsigned AFX_IDS_IDLEMESSAGE = 57345;
inline constexpr unsigned AFX_IDS_HELPMODEMESSAGE = 57346;

inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDR_CAPTURETYPE = 129;

// A menu item: a command with its text, or a separator (id 0).
struct MenuItemSpec {
    unsigned id = 0;
    const char* text = nullptr;
    bool grayed = false;
};
struct PopupSpec {
    const char* title;
    std::vector<MenuItemSpec> items;
};
// Menu resource 128 or 129.
const std::vector<PopupSpec>& MenuResource(int id);

struct AcceleratorSpec {
    QKeySequence key;
    unsigned id;
};
const std::vector<AcceleratorSpec>& AcceleratorTable();

// The string table's entry of a command ("prompt\ntip"), or empty.
QString CommandString(unsigned id);
// Its part before "\n" (the status-bar prompt) and after it (the tool tip).
QString StatusPrompt(unsigned id);
QString ToolTipText(unsigned id);

// One QAction for each command of the menus, the tool bar and the accelerators, each carrying its
// command id (property "commandId"); triggering one calls the handler with the id.
class CommandActions : public QObject {
    Q_OBJECT
  public:
    CommandActions(QObject* parent, std::function<void(unsigned)> onCommand);
    // The action of a command; it is made on first use.
    QAction* Action(unsigned id);
    const std::map<unsigned, QAction*>& All() const { return actions; }

  private:
    std::function<void(unsigned)> handler;
    std::map<unsigned, QAction*> actions;
};

// Sets what an update handler decided, touching the action only where it changes.
void SetCommandState(QAction* action, bool enabled, bool checked);
