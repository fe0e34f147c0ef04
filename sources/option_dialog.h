// The option dialog's data exchange: the quantizer in its edit box, checked when OK is pressed.
#pragma once

#include <string>

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// The face (the shell's dialog, or a test's script) shows EditText(), and on OK passes the edit
// box's text to OnOK; the dialog ends with OK only when that gives true. The exchange writes
// the number into the quantizer before it checks the range, as the platform's exchange does, so
// the caller restores the old value when the dialog ends otherwise.
class COptionDlg {
  public:
    static constexpr int IDD = 130;
    static constexpr int kQuantizerEditId = 1004;
    static constexpr unsigned kMinimum = 1, kMaximum = 31;

    explicit COptionDlg(int& quantizerField) : quantizer(quantizerField) {}

    // The quantizer as an unsigned decimal number.
    std::string EditText() const;
    // False with the message to show (the dialog stays open) when the text is not a number or
    // the number is outside 1 to 31.
    bool OnOK(const std::string& editText, std::string& message);

  private:
    int& quantizer;
};
