// The option dialog's exchange: what OK accepts, the two refusals and what each leaves behind.
#include "sources/option_dialog.h"

#include <gtest/gtest.h>

namespace {

// Runs each typed text through a fresh COptionDlg, then checks the result of OnOK, the message and
// the caller's int that the dialog was built on. Text that doesn't parse leaves that int at 12,
// while a number out of range is stored before it is refused.
TEST(OptionDialog, OkAcceptsOneToThirtyOneAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool accepted;
        const char* message;
        int quantizerAfter;  // the field as the exchange leaves it (12 before)
    };
    // 4294967295 still fits 32 unsigned bits, so it parses, lands in the int as -1 and fails the
    // range; 4294967296 doesn't fit and fails the parse.
    const Case cases[] = {
        {"31", true, "", 31},
        {"1", true, "", 1},
        {" 7 ", true, "", 7},
        {"0", false, "Please enter an integer between 1 and 31.", 0},
        {"40", false, "Please enter an integer between 1 and 31.", 40},
        {"4294967295", false, "Please enter an integer between 1 and 31.", -1},
        {"4294967296", false, "Please enter a positive integer.", 12},
        {"", false, "Please enter a positive integer.", 12},
        {"-3", false, "Please enter a positive integer.", 12},
        {"8x", false, "Please enter a positive integer.", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int quantizer = 12;
        COptionDlg dialog(quantizer);
        EXPECT_EQ(dialog.EditText(), "12");
        std::string message;
        EXPECT_EQ(dialog.OnOK(c.text, message), c.accepted);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(quantizer, c.quantizerAfter);
    }
}

}  // namespace
