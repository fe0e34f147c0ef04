// The desktop program's dialogs offscreen: dialog units, the option dialog, the About box, the
// driver dialogs and the message boxes, also when a worker thread asks for one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture.h"
#include "platform/capture_driver.h"
#include "platform/message_box.h"
#include "platform/ui_thread.h"
#include "platform/v4l2_driver.h"
#include "shell/about_dialog.h"
#include "shell/capture_dialog_face.h"
#include "shell/dialog_units.h"
#include "shell/message_boxes.h"
#include "shell/option_dialog_face.h"
#include "shell/resources.h"
#include "sources/option_dialog.h"
#include "tests/capture/fake_v4l2.h"

namespace {

// Drives modal dialogs from the event loop they run in: each step waits until the active modal
// widget matches, then acts on it from an event of its own, so that an action may open another
// modal loop (a message box over a dialog) while the script goes on inside it. A step that never
// matches fails the test and closes what is open, so that nothing hangs.
class ModalScript {
  public:
    // The predicate is asked again at each poll until it holds, so it should only look and change
    // nothing; the action is run at most once.
    struct Step {
        std::function<bool(QWidget*)> matches;
        std::function<void(QWidget*)> act;
    };

    // Build the script before the call that opens the dialog: that call blocks, and the timer then
    // fires inside the dialog's own event loop. The timer and the queued action both reach back to
    // this object, so it has to outlive the modal call it drives.
    explicit ModalScript(std::vector<Step> script) : steps(script.begin(), script.end()) {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [this] { Poll(); });
        clock.start();
        poll.start();
    }

    // Empty steps alone are not enough, since a step leaves the list before its action runs. The
    // queued flag covers the gap until the action starts, and busy covers the time it is running,
    // which can be long when the action opens a modal loop itself.
    bool Finished() const { return steps.empty() && !queued && busy.empty(); }

    // Runs the event loop until the script has finished (for boxes that arrive by posting).
    void RunToEnd() {
        while (!Finished() && !timedOut) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

  private:
    // One poll starts at most one action. It takes the front step if the active modal widget
    // matches it, and otherwise leaves everything as it is for the next tick 5 ms later.
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        // The clock is restarted whenever an action starts, so the ten seconds are for one step
        // and not for the whole script. Once they have run out, the later polls come through here
        // too and close whatever modal widget is then on top, so that nested modal loops end one
        // after the other.
        if (timedOut || clock.elapsed() > 10000) {
            if (!timedOut) {
                ADD_FAILURE() << "a modal dialog did not come; steps left: " << steps.size();
            }
            timedOut = true;
            steps.clear();
            if (modal != nullptr) modal->close();
            return;
        }
        // A widget that an action is still busy with waits until that action has returned.
        const bool inUse = std::find(busy.begin(), busy.end(), modal) != busy.end();
        // The busy check matters when pressing OK in a dialog opens a message box inside click().
        // Once that box is closed the dialog is the active modal widget again while click() may
        // not have returned, and the next step for the dialog must not start inside it.
        if (queued || inUse || steps.empty() || modal == nullptr || !steps.front().matches(modal)) {
            return;
        }
        // The action is copied out first because pop_front destroys the step that holds it.
        std::function<void(QWidget*)> act = steps.front().act;
        steps.pop_front();
        // Polls go on before the single shot fires. Without this flag the next step could be
        // queued against the same widget before the present action has had its effect.
        queued = true;
        // The widget may be destroyed between this poll and the queued event. The guarded pointer
        // is then null and the step is spent without running its action.
        QPointer<QWidget> target(modal);
        QTimer::singleShot(0, [this, act, target] {
            queued = false;
            clock.restart();
            if (!target) return;
            // Actions nest like calls: a second one can run only from an event loop inside the
            // first and returns before it. Pushing and popping at the back therefore removes the
            // entry that belongs to this action.
            busy.push_back(target);
            act(target);
            busy.pop_back();
        });
    }

    // Steps still to be started, in order; the front one is what the script waits for.
    std::deque<Step> steps;
    // Widgets whose actions have not returned yet, the innermost last. The pointers are compared
    // with the active modal widget and not followed.
    std::vector<QWidget*> busy;
    QTimer poll;
    QElapsedTimer clock;
    bool queued = false;
    // Set once and not cleared again: from then on the script starts no new action and only closes
    // modal widgets.
    bool timedOut = false;
};

// A caption with a close button and nothing else, as the templates' frames have.
void ExpectTemplateFrame(QWidget* dialog) {
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowContextHelpButtonHint));
    // Equal smallest and largest sizes mean the user cannot resize the dialog.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
}

bool IsOptionDialog(QWidget* w) {
    return w->objectName() == QLatin1String("optionDialog");
}
bool IsMessageBox(QWidget* w) {
    return qobject_cast<QMessageBox*>(w) != nullptr;
}
bool IsCaptureDialog(QWidget* w) {
    return w->objectName() == QLatin1String("captureDialog");
}

QLineEdit* Edit(QWidget* dialog) {
    return dialog->findChild<QLineEdit*>(QStringLiteral("quantizerEdit"));
}
void Press(QWidget* dialog, const char* name) {
    // click() runs the button's handlers before it returns, so if they open a message box this
    // call lasts until that box is closed. The button must exist, as the result of the lookup is
    // used unchecked.
    dialog->findChild<QPushButton*>(QString::fromLatin1(name))->click();
}
void PressOk(QWidget* messageBox) {
    // The cast is unchecked: use this from steps whose predicate is IsMessageBox.
    static_cast<QMessageBox*>(messageBox)->button(QMessageBox::Ok)->click();
}
void Retype(QWidget* dialog, const char* text) {
    // The text goes in as key events, so the edit box can refuse characters as it would a user's.
    // With the whole text selected one Backspace empties it, and an empty string then sends no
    // further keys and leaves the box empty.
    Edit(dialog)->selectAll();
    QTest::keyClick(Edit(dialog), Qt::Key_Backspace);
    QTest::keyClicks(Edit(dialog), QString::fromLatin1(text));
}

// The document's option command: the quantizer is put back unless the dialog ends with OK.
int RunOption(int& quantizer) {
    // The cast turns a negative value into a very large one, so a single comparison catches both
    // ends: -1 and 40 are both replaced by 8, while 0 to 31 are kept as they are, 0 included.
    const int kept = uint32_t(quantizer) > 31 ? 8 : quantizer;
    // Nothing below copies an accepted value back, so the exchange object has to write through the
    // reference it is given. That is also why the old value must be saved before the dialog runs.
    COptionDlg exchange(quantizer);
    const int result = DoModalOptionDialog(exchange, nullptr);
    if (result != IDOK) quantizer = kept;
    return result;
}

// Where the platform's dialog manager puts a dialog-unit rectangle: each value scaled by a base
// unit over 4 or 8, to the nearest pixel.
QRect Expected(const QRect& units, const QFont& font) {
    // Works out the rectangle apart from MapDialogRect, so that the tests compare two calculations
    // and not one with itself.
    const QFontMetrics metrics(font);
    // The average width of the 52 letters, rounded to a whole pixel in integer steps. An advance
    // of 338 gives 338 / 26 = 13 and (13 + 1) / 2 = 7, where the exact average is 6.5.
    const int cx =
        (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 +
         1) /
        2;
    const int cy = metrics.height();
    auto scale = [](int value, int unit, int per) {
        // The product is formed before the division so that rounding happens once. With a base
        // width of 7, 91 units give 91 * 7 / 4 = 159.25, so 159 pixels. Halves go away from zero
        // on both sides: with a base width of 6, -3 units give -4.5, so -5.
        return int(std::lround(value * unit / double(per)));
    };
    return QRect(scale(units.x(), cx, 4), scale(units.y(), cy, 8), scale(units.width(), cx, 4),
                 scale(units.height(), cy, 8));
}

QFont Font(const char* family, int pointSize, int pixelSize = 0) {
    QFont font(QString::fromLatin1(family));
    // A pixel size above 0 takes precedence and the point size is then ignored, which is why a
    // caller may pass 0 points along with it.
    if (pixelSize > 0) {
        font.setPixelSize(pixelSize);
    } else {
        font.setPointSize(pointSize);
    }
    return font;
}

TEST(DialogUnits, FollowTheFontsAverageCharacterAndHeight) {
    const QFont fonts[] = {Font("DejaVu Sans", 8), Font("DejaVu Sans", 13),
                           Font("DejaVu Serif", 0, 21), Font("DejaVu Sans Mono", 10),
                           QApplication::font()};
    // Besides rectangles of the kind the templates use, these take in a single unit, an empty size
    // and a negative origin, where rounding could differ by sign or lose a pixel.
    const QRect rects[] = {{7, 7, 91, 12}, {99, 7, 38, 14}, {0, 0, 217, 55},
                           {1, 1, 1, 1},   {3, 5, 0, 0},    {-3, -5, 6, 10}};
    for (const QFont& font : fonts) {
        SCOPED_TRACE(font.toString().toStdString());
        const QFontMetrics metrics(font);
        const QSize units = DialogBaseUnits(font);
        EXPECT_EQ(units.height(), metrics.height());
        const double average =
            metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
            52.0;
        // Rounding to a whole pixel is off by half a pixel at most, as with an advance of 338,
        // where 6.5 becomes 7. The further 1/52 is slack worth one pixel of the whole alphabet's
        // advance.
        EXPECT_LE(std::abs(units.width() - average), 0.5 + 1.0 / 52);
        // Four units across and eight down are one base unit each way, so this rectangle must come
        // out as the base units themselves.
        EXPECT_EQ(MapDialogRect({0, 0, 4, 8}, font), QRect(0, 0, units.width(), units.height()));
        for (const QRect& rect : rects) EXPECT_EQ(MapDialogRect(rect, font), Expected(rect, font));
    }
}

TEST(DialogUnits, ScaleWithTheFont) {
    const QRect dialog(0, 0, 202, 45);
    const QSize small = MapDialogRect(dialog, Font("DejaVu Sans", 8)).size();
    const QSize large = MapDialogRect(dialog, Font("DejaVu Sans", 16)).size();
    // The ratio is not exactly 2 because the base units are whole pixels at both sizes: widths of
    // 7 and 13, for instance, give about 1.86.
    EXPECT_NEAR(double(large.width()) / small.width(), 2.0, 0.25);
    EXPECT_NEAR(double(large.height()) / small.height(), 2.0, 0.25);
}

TEST(OptionDialog, TemplateLayoutAndStartingState) {
    int quantizer = 12;
    ModalScript script(
        {{IsOptionDialog, [](QWidget* dialog) {
              const QFont& font = dialog->font();
              EXPECT_EQ(dialog->windowTitle(), "Dialog");
              EXPECT_TRUE(dialog->isModal());
              EXPECT_EQ(dialog->size(), MapDialogRect({0, 0, 202, 45}, font).size());
              auto* label = dialog->findChild<QLabel*>("quantizerLabel");
              auto* ok = dialog->findChild<QPushButton*>("okButton");
              auto* cancel = dialog->findChild<QPushButton*>("cancelButton");
              // A failed ASSERT here leaves the lambda and not the test, so Cancel would not be
              // pressed. The dialog would then stay open until the script's time limit closes it
              // and adds a failure of its own.
              ASSERT_TRUE(label && ok && cancel && Edit(dialog));
              EXPECT_EQ(label->text(), "Quantization Scale (1-31)");
              EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
              EXPECT_EQ(ok->text(), "OK");
              EXPECT_EQ(cancel->text(), "Cancel");
              EXPECT_EQ(label->geometry(), MapDialogRect({7, 7, 91, 12}, font));
              EXPECT_EQ(Edit(dialog)->geometry(), MapDialogRect({99, 7, 38, 14}, font));
              EXPECT_EQ(ok->geometry(), MapDialogRect({145, 7, 50, 14}, font));
              EXPECT_EQ(cancel->geometry(), MapDialogRect({145, 24, 50, 14}, font));
              EXPECT_TRUE(ok->isDefault());
              EXPECT_FALSE(cancel->isDefault());
              // The label's text fits the template's line.
              EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
              // The starting value is shown selected and with the focus in the edit box, so that
              // the first key typed replaces it.
              EXPECT_EQ(Edit(dialog)->text(), "12");
              EXPECT_EQ(Edit(dialog)->selectedText(), "12");
              EXPECT_EQ(dialog->focusWidget(), Edit(dialog));
              Press(dialog, "cancelButton");
          }}});
    EXPECT_EQ(RunOption(quantizer), IDCANCEL);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(quantizer, 12);
}

TEST(OptionDialog, EntriesRefusedOrTaken) {
    const std::string range = "Please enter an integer between 1 and 31.";
    const std::string positive = "Please enter a positive integer.";
    // The entries, the messages and the ending must agree: there is one message for each refused
    // entry, in the order the entries are typed.
    struct Case {
        const char* name;
        std::vector<const char*> entries;  // typed in turn, each followed by OK
        bool cancelAtEnd;
        std::vector<std::string> messages;
        int result;
        int quantizer;
    };
    const Case cases[] = {
        {"range then cancel restores", {"40"}, true, {range}, IDCANCEL, 8},
        {"highest taken", {"31"}, false, {}, IDOK, 31},
        {"lowest taken", {"1"}, false, {}, IDOK, 1},
        {"zero refused, then taken", {"0", "17"}, false, {range}, IDOK, 17},
        {"empty refused, then range, then cancel",
         {"", "32"},
         true,
         {positive, range},
         IDCANCEL,
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int quantizer = 8;
        std::vector<std::string> shown;
        // A refused entry makes three steps: type it and confirm, dismiss the message, then look
        // at the dialog again. An accepted entry makes one, because the dialog closes with it.
        std::vector<ModalScript::Step> steps;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const char* entry = c.entries[i];
            // Whatever is followed by another entry must have been refused, and the last entry is
            // refused just when the case ends with Cancel. For 0 then 17 without Cancel, the first
            // is refused and the second taken; for 40 with Cancel, the single entry is refused.
            const bool refused = i + 1 < c.entries.size() || c.cancelAtEnd;
            // The second entry goes in with Enter: the default button.
            steps.push_back({IsOptionDialog, [entry, i](QWidget* dialog) {
                                 // The entry is captured by value because the step runs long after
                                 // this turn of the loop has ended.
                                 Retype(dialog, entry);
                                 if (i == 0) {
                                     Press(dialog, "okButton");
                                 } else {
                                     QTest::keyClick(Edit(dialog), Qt::Key_Return);
                                 }
                             }});
            if (!refused) continue;
            steps.push_back({IsMessageBox, [&shown](QWidget* box) {
                                 EXPECT_TRUE(qobject_cast<QWidget*>(box->parent()) &&
                                             IsOptionDialog(box->parentWidget()));
                                 // The text is copied out here since the box is closed by the next
                                 // statement, and it is compared once the dialog has ended.
                                 shown.push_back(
                                     static_cast<QMessageBox*>(box)->text().toStdString());
                                 PressOk(box);
                             }});
            // The dialog stays, its edit box focused with the refused text selected.
            steps.push_back({IsOptionDialog, [entry](QWidget* dialog) {
                                 EXPECT_TRUE(dialog->isVisible());
                                 EXPECT_EQ(dialog->focusWidget(), Edit(dialog));
                                 // This step cannot start while the first one is still inside its
                                 // click or key press, as the dialog counts as busy until then.
                                 // What it sees is therefore the state after the refusal has been
                                 // dealt with completely.
                                 EXPECT_EQ(Edit(dialog)->selectedText().toStdString(), entry);
                             }});
        }
        if (c.cancelAtEnd) {
            steps.push_back(
                {IsOptionDialog, [](QWidget* dialog) { Press(dialog, "cancelButton"); }});
        }
        ModalScript script(steps);
        EXPECT_EQ(RunOption(quantizer), c.result);
        EXPECT_TRUE(script.Finished());
        EXPECT_EQ(shown, c.messages);
        // On Cancel this must be the starting 8, even after a refused entry such as 40.
        EXPECT_EQ(quantizer, c.quantizer);
    }
}

TEST(OptionDialog, AcceptsDigitsOnly) {
    int quantizer = 8;
    ModalScript script({{IsOptionDialog, [](QWidget* dialog) {
                             // The keys arrive one at a time and each is judged by itself: the
                             // letters, the sign, the blanks and the point are dropped, and 1 and
                             // 2 remain.
                             Retype(dialog, "1a-2 b.");
                             EXPECT_EQ(Edit(dialog)->text(), "12");
                             Edit(dialog)->selectAll();
                             Edit(dialog)->insert("x9");  // as a paste: refused whole
                             EXPECT_EQ(Edit(dialog)->text(), "12");
                             // The refused paste must also leave the selection alone. The 3 then
                             // replaces the selected 12; had the selection been lost, the text
                             // would have become 123 or the like.
                             QTest::keyClicks(Edit(dialog), "3");
                             EXPECT_EQ(Edit(dialog)->text(), "3");
                             Press(dialog, "okButton");
                         }}});
    EXPECT_EQ(RunOption(quantizer), IDOK);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(quantizer, 3);
}

TEST(AboutBox, TextsCaptionAndTemplateGeometry) {
    InitShellResources();
    // The texts and geometry are checked on the dialog before it is shown, without an event loop;
    // it is run at the end to see that OK closes it as accepted.
    CAboutDlg about(nullptr);
    const QFont& font = about.font();
    EXPECT_EQ(about.windowTitle(), "About Corvane");
    ExpectTemplateFrame(&about);
    EXPECT_EQ(about.size(), MapDialogRect({0, 0, 217, 55}, font).size());
    struct Line {
        const char* name;
        QRect units;
    };
    const Line lines[] = {{"aboutVersion", {40, 10, 119, 8}},
                          {"aboutCredit", {39, 23, 171, 8}},
                          {"aboutNotice", {39, 36, 119, 8}}};
    QStringList texts;
    for (const Line& line : lines) {
        SCOPED_TRACE(line.name);
        auto* label = about.findChild<QLabel*>(line.name);
        ASSERT_NE(label, nullptr);
        texts << label->text();
        EXPECT_EQ(label->geometry(), MapDialogRect(line.units, font));
        // The line is not to be cut off in the template's width, whatever font the dialog has been
        // given.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    }
    EXPECT_EQ(texts[0], "Corvane version 1.6");
    EXPECT_FALSE(texts[1].isEmpty());
    EXPECT_TRUE(texts[2].contains("2027"));

    auto* icon = about.findChild<QLabel*>("aboutIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->geometry(),
              QRect(MapDialogRect({11, 17, 20, 20}, font).topLeft(), QSize(32, 32)));
    ASSERT_TRUE(QFile::exists(":/icons/corvane-32.png"));
    EXPECT_EQ(icon->pixmap().size(), QSize(32, 32));

    auto* ok = about.findChild<QPushButton*>("okButton");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->geometry(), MapDialogRect({178, 7, 32, 14}, font));

    ModalScript script({{[](QWidget* w) { return w->objectName() == "aboutDialog"; },
                         [](QWidget* w) { Press(w, "okButton"); }}});
    EXPECT_EQ(about.exec(), QDialog::Accepted);
    EXPECT_TRUE(script.Finished());
}

CaptureDialog FormatDialog() {
    CaptureDialog dialog;
    dialog.kind = CaptureDialogKind::kVideoFormat;
    dialog.title = "Video Format";
    // The last number of each setting is the index chosen at the start: 1 is 352 x 288 and 2 is 24
    // bits per pixel.
    dialog.settings = {{"Size", {"176 x 144", "352 x 288", "640 x 480"}, 1},
                       {"Bits per pixel", {"8 (colour table)", "16", "24"}, 2}};
    return dialog;
}

TEST(CaptureDialogFace, ShowsTheSettingsAndWritesBackOnlyOnOk) {
    struct Case {
        const char* name;
        bool confirm;
        int result;
        std::vector<int> chosen;
    };
    // The indices expected after Cancel are the ones FormatDialog starts with. The script changes
    // both lists in either case, so a write-back on Cancel would show.
    const Case cases[] = {{"confirmed", true, 1, {2, 0}}, {"cancelled", false, 0, {1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureDialog dialog = FormatDialog();
        const bool confirm = c.confirm;
        ModalScript script(
            {{IsCaptureDialog, [confirm](QWidget* w) {
                  EXPECT_EQ(w->windowTitle(), "Video Format");
                  const QList<QComboBox*> lists = w->findChildren<QComboBox*>();
                  ASSERT_EQ(lists.size(), 2);
                  auto* form = w->findChild<QFormLayout*>();
                  ASSERT_NE(form, nullptr);
                  // Rows are read through the form layout so that the label is known to stand in
                  // the same row order as the settings.
                  auto label = [&](int row) {
                      auto* item = form->itemAt(row, QFormLayout::LabelRole);
                      return static_cast<QLabel*>(item->widget())->text();
                  };
                  EXPECT_EQ(label(0), "Size:");
                  EXPECT_EQ(label(1), "Bits per pixel:");
                  EXPECT_EQ(lists[0]->count(), 3);
                  EXPECT_EQ(lists[0]->currentText(), "352 x 288");
                  EXPECT_EQ(lists[1]->currentText(), "24");
                  lists[0]->setCurrentIndex(2);
                  lists[1]->setCurrentIndex(0);
                  auto* buttons = w->findChild<QDialogButtonBox*>();
                  buttons->button(confirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                      ->click();
              }}});
        EXPECT_EQ(RunCaptureDialog(dialog, nullptr), c.result);
        EXPECT_TRUE(script.Finished());
        EXPECT_EQ(dialog.settings[0].chosen, c.chosen[0]);
        EXPECT_EQ(dialog.settings[1].chosen, c.chosen[1]);
    }
}

TEST(CaptureDialogFace, WithoutSettingsSaysSoAndConfirms) {
    CaptureDialog dialog;
    dialog.title = "Video Display";
    ModalScript script(
        {{IsCaptureDialog, [](QWidget* w) {
              EXPECT_EQ(w->windowTitle(), "Video Display");
              EXPECT_TRUE(w->findChildren<QComboBox*>().isEmpty());
              auto* line = w->findChild<QLabel*>();
              ASSERT_NE(line, nullptr);
              EXPECT_EQ(line->text(), "This device has nothing to set.");
              w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
          }}});
    EXPECT_EQ(RunCaptureDialog(dialog, nullptr), 1);
    EXPECT_TRUE(script.Finished());
}

// A camera behind the scripted V4L2 seam with a control of every kind, two inputs and formats
// of discrete and ranged sizes and rates, connected to a capture window, with the program's
// message boxes and driver dialogs installed.
class ScriptedCamera {
  public:
    ScriptedCamera() {
        // The fake device is filled in before the lister is installed and the window connected,
        // since connecting asks it for its inputs, controls and formats.
        FakeNode& node = system.nodes["/dev/video0"];
        node.card = "Desk Camera";
        node.inputs = {"Camera", "Composite"};
        node.controls = EveryFakeControl();
        // The second format gives ranges in place of lists: widths from 160 to 1280 in steps of 32
        // and heights from 120 to 720 in steps of 8. CIF fits, as 352 = 160 + 6 * 32 and 288 = 120
        // + 21 * 8, but a width of 176 does not. Rates are held as seconds per picture, so {1, 30}
        // is 30 pictures a second.
        node.formats = {{V4L2_PIX_FMT_YUYV,
                         {{352, 288}, {176, 144}, {640, 480}},
                         "YUYV 4:2:2",
                         0,
                         {},
                         {{1, 30}, {1, 15}}},
                        {V4L2_PIX_FMT_MJPEG,
                         {},
                         "Motion-JPEG",
                         V4L2_FRMSIZE_TYPE_STEPWISE,
                         {160, 1280, 32, 120, 720, 8},
                         {},
                         V4L2_FRMIVAL_TYPE_CONTINUOUS,
                         {{1, 30}, {1, 1}, {1, 1}}}};
        SetCameraConverterFactory([](uint32_t, int, int, uint32_t, std::string&) {
            return std::unique_ptr<CameraPictureConverter>(new FlatConverter);
        });
        // The lister holds a pointer to this object, so it must be taken out again before the
        // object goes; the destructor does so.
        SetCaptureDriverLister([this] { return ListV4l2Drivers(system, 9); });
        InstallShellMessageBoxes([] { return nullptr; });
        window = capCreateCaptureWindowA("Brisolt", WS_CHILD, 0, 0, 352, 288, nullptr, 0);
        connected = capDriverConnect(window, 0) != 0;
    }
    ~ScriptedCamera() {
        // The window goes first, while the fake device it is connected to and the installed hooks
        // still exist. The hooks are process-wide, and clearing them keeps them from reaching into
        // later tests.
        DestroyWindow(window);
        InstallShellMessageBoxes(nullptr);
        SetCaptureDriverLister(nullptr);
        SetCameraConverterFactory(nullptr);
    }
    // Returns the live control, so tests both read what the dialog wrote and reset the press count
    // through it. The id must be one the fake camera has, since the lookup's result is
    // dereferenced unchecked.
    FakeControl& Control(uint32_t id) { return *system.FindControl("/dev/video0", id); }

    FakeV4l2 system;
    CaptureWindow window = 0;
    // The constructor cannot use a fatal assertion, so the outcome is kept here for the test to
    // assert on before it opens a dialog.
    bool connected = false;

  private:
    class FlatConverter : public CameraPictureConverter {
      public:
        bool Convert(const uint8_t*, size_t, std::vector<uint8_t>& dib, std::string&) override {
            dib.clear();
            return true;
        }
    };
};

// The field of the dialog's row labelled so ("Brightness" for "Brightness:").
template <typename Widget>
Widget* Field(QWidget* dialog, const char* label) {
    auto* form = dialog->findChild<QFormLayout*>();
    for (int row = 0; form != nullptr && row < form->rowCount(); ++row) {
        QLayoutItem* name = form->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
        // Rows without both a label and a field are passed over, as there is nothing to compare or
        // return for them.
        if (name == nullptr || field == nullptr) continue;
        if (static_cast<QLabel*>(name->widget())->text() != QString::fromUtf8(label) + ':') {
            continue;
        }
        // A field may be the widget itself or a container around several. Brightness has a slider
        // and a number box in one row, and the type asked for decides which of them is returned.
        // The result is null when the row has no widget of that type.
        if (auto* widget = qobject_cast<Widget*>(field->widget())) return widget;
        return field->widget()->findChild<Widget*>();
    }
    ADD_FAILURE() << "no row " << label;
    return nullptr;
}

QPushButton* ButtonNamed(QWidget* dialog, const QString& text) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

void PressDialogButton(QWidget* dialog, QDialogButtonBox::StandardButton which) {
    dialog->findChild<QDialogButtonBox*>()->button(which)->click();
}

TEST(CameraDialogs, TheSourceDialogShowsEveryControlAndAppliesItAtOnce) {
    ScriptedCamera camera;
    ASSERT_TRUE(camera.connected);
    // Reads the fake device and not the dialog, so that a change which stays in the widgets is
    // noticed.
    auto value = [&](uint32_t id) { return camera.Control(id).value; };
    struct Case {
        const char* name;
        bool confirm;
        int result, brightness, input;
    };
    // Both cases run on the same camera, so the order matters: the cancelled run must put the
    // device back to brightness 100 and input 0, which the confirmed run then expects to find when
    // its dialog opens.
    for (const Case c : {Case{"cancelled", false, 0, 100, 0}, Case{"confirmed", true, 1, 90, 1}}) {
        SCOPED_TRACE(c.name);
        ModalScript script(
            {{IsCaptureDialog, [&](QWidget* w) {
                  EXPECT_EQ(w->windowTitle(), "Video Source");
                  // Brightness and temperature have a slider and a number box each. The four lists
                  // are the input, the zoom steps, the exposure mode and the power line frequency.
                  EXPECT_EQ(w->findChildren<QSlider*>().size(), 2);
                  EXPECT_EQ(w->findChildren<QSpinBox*>().size(), 2);
                  EXPECT_EQ(w->findChildren<QCheckBox*>().size(), 1);
                  EXPECT_EQ(w->findChildren<QComboBox*>().size(), 4);
                  EXPECT_EQ(Field<QComboBox>(w, "Input")->currentText(), "Camera");
                  EXPECT_EQ(Field<QComboBox>(w, "Zoom, Steps")->currentText(), "200");
                  EXPECT_EQ(Field<QComboBox>(w, "Auto Exposure")->count(), 2);
                  QSlider* brightness = Field<QSlider>(w, "Brightness");
                  QSpinBox* brightnessNumber = Field<QSpinBox>(w, "Brightness");
                  QSlider* temperature = Field<QSlider>(w, "White Balance Temperature");
                  QCheckBox* automatic = Field<QCheckBox>(w, "White Balance, Automatic");
                  QComboBox* powerLine = Field<QComboBox>(w, "Power Line Frequency");
                  ASSERT_TRUE(brightness && brightnessNumber && temperature && automatic &&
                              powerLine);
                  EXPECT_EQ(brightness->maximum(), 255);
                  EXPECT_EQ(brightnessNumber->value(), 100);
                  EXPECT_EQ(powerLine->currentText(), "60 Hz");
                  // Greyed while automatic white balance is on, and following it.
                  EXPECT_FALSE(temperature->isEnabled());
                  automatic->setChecked(false);
                  EXPECT_EQ(value(V4L2_CID_AUTO_WHITE_BALANCE), 0);
                  EXPECT_TRUE(temperature->isEnabled());
                  // Every change reaches the device at once.
                  brightness->setValue(50);
                  EXPECT_EQ(value(V4L2_CID_BRIGHTNESS), 50);
                  EXPECT_EQ(brightnessNumber->value(), 50);
                  powerLine->setCurrentIndex(0);
                  EXPECT_EQ(value(V4L2_CID_POWER_LINE_FREQUENCY), 0);
                  ButtonNamed(w, "Pan, Reset")->click();
                  EXPECT_EQ(camera.Control(V4L2_CID_PAN_RESET).presses, 1);
                  // Defaults sets every control to its default, and the rows show it.
                  ButtonNamed(w, "Defaults")->click();
                  EXPECT_EQ(value(V4L2_CID_BRIGHTNESS), 128);
                  EXPECT_EQ(value(V4L2_CID_AUTO_WHITE_BALANCE), 1);
                  EXPECT_EQ(value(V4L2_CID_POWER_LINE_FREQUENCY), 1);
                  EXPECT_EQ(brightness->value(), 128);
                  EXPECT_TRUE(automatic->isChecked());
                  EXPECT_FALSE(temperature->isEnabled());
                  EXPECT_EQ(powerLine->currentText(), "50 Hz");
                  // 90 is neither the starting 100 nor the default 128, so the value left on the
                  // device afterwards tells whether the last change was kept, undone or overtaken
                  // by the defaults.
                  brightnessNumber->setValue(90);
                  Field<QComboBox>(w, "Input")->setCurrentIndex(1);
                  // The count is cleared after the deliberate press above, so that any press made
                  // while the dialog closes shows up as more than 0.
                  camera.Control(V4L2_CID_PAN_RESET).presses = 0;
                  PressDialogButton(w, c.confirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
              }}});
        EXPECT_EQ(capDlgVideoSource(camera.window), c.result);
        EXPECT_TRUE(script.Finished());
        // Cancel puts back what the device had before the dialog; no button is pressed again.
        EXPECT_EQ(value(V4L2_CID_BRIGHTNESS), c.brightness);
        EXPECT_EQ(value(V4L2_CID_AUTO_WHITE_BALANCE), 1);
        // Confirming keeps the 1 that Defaults set, which is 50 Hz; cancelling must bring back the
        // 2 from before, which is 60 Hz.
        EXPECT_EQ(value(V4L2_CID_POWER_LINE_FREQUENCY), c.confirm ? 1 : 2);
        EXPECT_EQ(camera.Control(V4L2_CID_PAN_RESET).presses, 0);
        EXPECT_EQ(camera.system.input, c.input);
    }
}

TEST(CameraDialogs, TheFormatDialogFollowsTheFormatAndSaysWhatTheDeviceGave) {
    ScriptedCamera camera;
    ASSERT_TRUE(camera.connected);
    std::string said;
    ModalScript script(
        {{IsCaptureDialog,
          [&](QWidget* w) {
              EXPECT_EQ(w->windowTitle(), "Video Format");
              QComboBox* format = Field<QComboBox>(w, "Format");
              QComboBox* size = Field<QComboBox>(w, "Size");
              QComboBox* rate = Field<QComboBox>(w, "Frame rate");
              ASSERT_TRUE(format && size && rate);
              EXPECT_EQ(w->findChild<QPushButton*>(QStringLiteral("defaultsButton")), nullptr);
              EXPECT_EQ(format->currentText(), "YUYV 4:2:2");
              EXPECT_EQ(size->count(), 3);
              EXPECT_EQ(size->currentText(), "352 x 288");
              EXPECT_EQ(rate->count(), 2);
              // The sizes and rates follow the format chosen, CIF kept.
              format->setCurrentIndex(1);
              // The list is filled from the ranges of the second format, and the current size is
              // kept because 352 x 288 is possible there too, although its place in the list may
              // be another.
              EXPECT_EQ(size->count(), 5);
              EXPECT_EQ(size->itemText(1), "320 x 240");
              EXPECT_EQ(size->currentText(), "352 x 288");
              EXPECT_EQ(rate->count(), 6);
              // Unlike the source dialog, this one leaves the device alone until OK: it still has
              // the old format after another one has been chosen in the list.
              EXPECT_EQ(camera.system.format.pixelformat, uint32_t(V4L2_PIX_FMT_YUYV));
              size->setCurrentIndex(2);
              rate->setCurrentText("15 fps");
              FakeNode& node = camera.system.nodes["/dev/video0"];
              // From here on the device gives 320 x 240 whatever is asked of it. It is set just
              // before OK, so the dialog was filled without it and only the request that OK makes
              // meets it.
              node.forcedWidth = 320;
              node.forcedHeight = 240;
              PressDialogButton(w, QDialogButtonBox::Ok);
          }},
         {IsMessageBox, [&](QWidget* box) {
              said = static_cast<QMessageBox*>(box)->text().toStdString();
              PressOk(box);
          }}});
    EXPECT_EQ(capDlgVideoFormat(camera.window), 1);
    // The box may still be on its way when the call returns, so the event loop is run until the
    // script has dismissed it.
    script.RunToEnd();
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(said,
              "The video device /dev/video0 gives Motion-JPEG 320 x 240 instead of Motion-JPEG "
              "640 x 480.");
    CAPSTATUS status;
    ASSERT_NE(capGetStatus(camera.window, &status, sizeof status), 0);
    // The window must have taken on the size the device really gave and not the 640 asked for,
    // while the rate of 15 was granted as asked.
    EXPECT_EQ(status.uiImageWidth, 320u);
    EXPECT_EQ(camera.system.timePerFrame.denominator, 15u);
}

// What a box showed when the script found it.
struct SeenBox {
    // The values are copied while the box is open, because the box may be gone by the time the
    // test compares them.
    std::string caption, text;
    QMessageBox::Icon icon;
    int buttons;
    bool okDefault;
    Qt::WindowModality modality;
    QWidget* parent;
    int boxesOpen;
};

SeenBox Look(QWidget* w) {
    auto* box = static_cast<QMessageBox*>(w);
    int open = 0;
    // Counts the visible message boxes, the one looked at included, so 1 means that it stands
    // alone.
    for (QWidget* top : QApplication::topLevelWidgets())
        open += IsMessageBox(top) && top->isVisible();
    return {box->windowTitle().toStdString(),
            box->text().toStdString(),
            box->icon(),
            int(box->buttons().size()),
            box->defaultButton() == box->button(QMessageBox::Ok),
            box->windowModality(),
            box->parentWidget(),
            open};
}

TEST(MessageBoxes, CaptionTextIconAndOneOkButton) {
    QWidget owner;
    const struct {
        unsigned type;
        QMessageBox::Icon icon;
        const char* text;
    } cases[] = {{MB_OK, QMessageBox::NoIcon, "Can't open source file have 0 Frame"},
                 {MB_ICONERROR, QMessageBox::Critical, "Can't create output file <b>x</b>.261"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<SeenBox> seen;
        ModalScript script({{IsMessageBox, [&seen](QWidget* box) {
                                 seen.push_back(Look(box));
                                 PressOk(box);
                             }}});
        // Returns only when the box has been dismissed, so the script must already be running at
        // this point.
        ShowMessageBox(&owner, MessageBoxRequest{c.text, c.type, 0});
        EXPECT_TRUE(script.Finished());
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].caption, "ORVO");
        EXPECT_EQ(seen[0].text, c.text);
        EXPECT_EQ(seen[0].icon, c.icon);
        EXPECT_EQ(seen[0].buttons, 1);
        EXPECT_TRUE(seen[0].okDefault);
        EXPECT_EQ(seen[0].modality, Qt::ApplicationModal);
        EXPECT_EQ(seen[0].parent, &owner);
    }
}

// The program's message boxes installed, with posting to this thread as the program does it.
class InstalledMessageBoxes : public ::testing::Test {
  protected:
    void SetUp() override {
        SetUiThreadPoster([](UiWork work) {
            // A queued call runs from the event loop of the thread the application object lives
            // in, whichever thread posts it. It therefore does not run inside the posting call,
            // even when that is made on the same thread.
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work),
                                      Qt::QueuedConnection);
        });
        // A function is installed and not a pointer, so each box asks for the main window of that
        // moment; a test may set it after the boxes have been requested.
        InstallShellMessageBoxes([this] { return mainWindow; });
    }
    void TearDown() override {
        // The hooks hold a pointer to this fixture and must not outlive it. One test has already
        // removed the message boxes by the time this runs, so removing them twice has to work.
        InstallShellMessageBoxes(nullptr);
        SetUiThreadPoster(nullptr);
    }

    QWidget* mainWindow = nullptr;
};

TEST_F(InstalledMessageBoxes, OnTheUiThreadABoxIsShownAtOnce) {
    QWidget window;
    mainWindow = &window;
    std::vector<SeenBox> seen;
    ModalScript script({{IsMessageBox, [&seen](QWidget* box) {
                             seen.push_back(Look(box));
                             PressOk(box);
                         }}});
    EXPECT_EQ(AfxMessageBox("Can't connect driver number 3"), IDOK);
    ASSERT_EQ(seen.size(), 1u);  // already dismissed when the call returned
    EXPECT_EQ(seen[0].text, "Can't connect driver number 3");
    EXPECT_EQ(seen[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen[0].parent, &window);
}

TEST_F(InstalledMessageBoxes, AWorkersBoxesComeOnTheUiThreadOneAfterTheOther) {
    // The worker returns before any box can be shown: they wait for this thread's event loop.
    std::thread worker([] {
        // These calls must not wait for an answer: the main thread is held in join() and handles
        // no events, so a worker that waited for its box would block both for good.
        AfxMessageBox("Can't create output file out.261, error = 13\n", MB_ICONERROR, 13);
        AfxMessageBox("Could not get frame from streamtypeVIDEO.", MB_ICONERROR);
    });
    worker.join();
    // No event has been handled since the worker asked, so nothing can be open yet.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The main window is looked up when a box is shown, not when it was asked for.
    QWidget window;
    mainWindow = &window;
    std::vector<SeenBox> seen;
    std::vector<bool> onUiThread;
    auto look = [&](QWidget* box) {
        seen.push_back(Look(box));
        onUiThread.push_back(QThread::currentThread() == qApp->thread());
        PressOk(box);
    };
    // The same action serves both steps. The second must find one open box, its own, which shows
    // that the first had gone before it came.
    ModalScript script({{IsMessageBox, look}, {IsMessageBox, look}});
    script.RunToEnd();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "Can't create output file out.261, error = 13\n");
    EXPECT_EQ(seen[1].text, "Could not get frame from streamtypeVIDEO.");
    for (const SeenBox& box : seen) {
        EXPECT_EQ(box.caption, "ORVO");
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.parent, &window);
        EXPECT_EQ(box.boxesOpen, 1);
    }
    EXPECT_EQ(onUiThread, (std::vector<bool>{true, true}));
}

TEST_F(InstalledMessageBoxes, APostedBoxWaitsForTheOpenOne) {
    std::vector<std::string> texts;
    std::vector<int> open;
    ModalScript script({{IsMessageBox,
                         [&](QWidget* box) {
                             texts.push_back(Look(box).text);
                             // A worker asks while this box is open.
                             std::thread([] { AfxMessageBox("second", MB_ICONERROR); }).join();
                             // Runs the event loop while the first box is open, so the worker's
                             // request is delivered now. If the second box were put over the
                             // first, the script's next step would run inside this wait and count
                             // two.
                             QTest::qWait(50);
                             open.push_back(Look(box).boxesOpen);
                             PressOk(box);
                         }},
                        {IsMessageBox, [&](QWidget* box) {
                             texts.push_back(Look(box).text);
                             open.push_back(Look(box).boxesOpen);
                             PressOk(box);
                         }}});
    AfxMessageBox("first");
    // The call above ends with the first box; the second comes from the event loop afterwards.
    script.RunToEnd();
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(open, (std::vector<int>{1, 1}));
}

TEST_F(InstalledMessageBoxes, BoxesPostedBeforeRemovalAreDropped) {
    std::thread([] {
        AfxMessageBox("Could not get frame from streamtypeVIDEO.", MB_ICONERROR);
    }).join();
    // The program goes, its main window with it; the box was still on its way.
    InstallShellMessageBoxes(nullptr);
    bool boxSeen = false;
    // A plain timer takes the place of a ModalScript, since a step that is never matched would
    // count as a failure, and here nothing is meant to come. It closes any box it finds so that
    // the wait cannot hang in a modal loop.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&boxSeen] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            boxSeen = true;
            box->close();
        }
    });
    watch.start(5);
    QTest::qWait(100);
    EXPECT_FALSE(boxSeen);
}

TEST_F(InstalledMessageBoxes, ADriversDialogCommandShowsItsDialog) {
    // The built-in test pattern is the last driver on every machine.
    int testPattern = -1;
    char description[76], version[80];
    // Tries the indices 0 to 9 and keeps the last one that answers, so real capture devices with
    // lower numbers do not disturb the choice.
    for (int i = 0; i < 10; ++i) {
        if (capGetDriverDescriptionA(i, description, sizeof description, version, sizeof version)) {
            testPattern = i;
        }
    }
    ASSERT_GE(testPattern, 0);
    const CaptureWindow window =
        capCreateCaptureWindowA("Brisolt", WS_CHILD, 0, 0, 352, 288, nullptr, 0);
    ASSERT_NE(window, 0u);
    ASSERT_NE(capDriverConnect(window, testPattern), 0);
    struct Case {
        bool confirm;
        int result;
    };
    // Closing the dialog either way must leave the window connected and able to open it again, as
    // both turns use the same one.
    for (const Case c : {Case{true, 1}, Case{false, 0}}) {
        std::string title;
        ModalScript script({{IsCaptureDialog, [&title, c](QWidget* w) {
                                 title = w->windowTitle().toStdString();
                                 EXPECT_FALSE(w->findChildren<QComboBox*>().isEmpty());
                                 w->findChild<QDialogButtonBox*>()
                                     ->button(c.confirm ? QDialogButtonBox::Ok
                                                        : QDialogButtonBox::Cancel)
                                     ->click();
                             }}});
        EXPECT_EQ(capDlgVideoFormat(window), c.result);
        EXPECT_TRUE(script.Finished());
        EXPECT_EQ(title, "Video Format");
    }
    DestroyWindow(window);
}

// With CORVANE_SCREENSHOT_DIR set (under a real X server), pictures of the dialogs to look at.
TEST(Screenshots, Dialogs) {
    const char* folder = std::getenv("CORVANE_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "CORVANE_SCREENSHOT_DIR is not set";
    const QDir dir(QString::fromLocal8Bit(folder));
    // Creates the folder itself, with any parents that are missing, since saving a picture does
    // not.
    ASSERT_TRUE(dir.mkpath("."));
    // Uses checks that do not end the test, so one picture that cannot be saved does not keep the
    // others from being made.
    auto save = [&](const QPixmap& picture, const char* name) {
        EXPECT_FALSE(picture.isNull()) << name;
        EXPECT_TRUE(picture.save(dir.filePath(QString::fromLatin1(name)))) << name;
    };

    // The option dialog with its range message over it: the screen around both.
    int quantizer = 8;
    ModalScript option({{IsOptionDialog,
                         [&](QWidget* dialog) {
                             // The wait lets the window be mapped and painted before the picture
                             // is taken.
                             QTest::qWait(300);
                             save(dialog->grab(), "option-dialog.png");
                             Retype(dialog, "40");
                             Press(dialog, "okButton");
                         }},
                        {IsMessageBox,
                         [&](QWidget* box) {
                             QTest::qWait(300);
                             // The frames with their title bars are joined, and 24 pixels are
                             // added on every side, so the picture is 48 pixels wider and higher
                             // than the two windows together.
                             const QRect both = box->frameGeometry().united(
                                 box->parentWidget()->window()->frameGeometry());
                             const QRect around = both.adjusted(-24, -24, 24, 24);
                             // Taken from the screen, since grabbing a widget gives just that
                             // widget without its frame or the window behind it.
                             save(box->screen()->grabWindow(0, around.x(), around.y(),
                                                            around.width(), around.height()),
                                  "option-dialog-range-message.png");
                             save(box->grab(), "option-range-message-box.png");
                             PressOk(box);
                         }},
                        {IsOptionDialog, [](QWidget* dialog) { Press(dialog, "cancelButton"); }}});
    EXPECT_EQ(RunOption(quantizer), IDCANCEL);
    EXPECT_TRUE(option.Finished());

    InitShellResources();
    CAboutDlg about(nullptr);
    ModalScript aboutScript({{[](QWidget* w) { return w->objectName() == "aboutDialog"; },
                              [&](QWidget* w) {
                                  QTest::qWait(300);
                                  save(w->grab(), "about-box.png");
                                  Press(w, "okButton");
                              }}});
    about.exec();

    CaptureDialog format = FormatDialog();
    ModalScript captureScript(
        {{IsCaptureDialog, [&](QWidget* w) {
              QTest::qWait(300);
              save(w->grab(), "capture-dialog.png");
              w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
          }}});
    RunCaptureDialog(format, nullptr);

    // A scripted camera's source dialog (its temperature greyed) and format dialog.
    {
        // The block ends the camera's life before the last picture, which takes its process-wide
        // hooks away again. That is why the error box below is shown by calling ShowMessageBox
        // directly, which does not go through them.
        ScriptedCamera camera;
        ModalScript cameraScript({{IsCaptureDialog, [&](QWidget* w) {
                                       QTest::qWait(300);
                                       save(w->grab(), "camera-source-dialog.png");
                                       // Cancel leaves the fake device as it was, so the format
                                       // dialog that follows starts from the same state.
                                       PressDialogButton(w, QDialogButtonBox::Cancel);
                                   }}});
        capDlgVideoSource(camera.window);
        ModalScript formatScript({{IsCaptureDialog, [&](QWidget* w) {
                                       QTest::qWait(300);
                                       save(w->grab(), "camera-format-dialog.png");
                                       PressDialogButton(w, QDialogButtonBox::Cancel);
                                   }}});
        capDlgVideoFormat(camera.window);
    }

    ModalScript errorScript({{IsMessageBox, [&](QWidget* box) {
                                  QTest::qWait(300);
                                  save(box->grab(), "error-message-box.png");
                                  PressOk(box);
                              }}});
    ShowMessageBox(nullptr, MessageBoxRequest{"Can't create output file /media/cd/clip.261, "
                                              "error = 30\n",
                                              MB_ICONERROR, 30});
}

}  // namespace
