// The option dialog's data exchange.
#include "sources/option_dialog.h"

#include <cstdint>

std::string COptionDlg::EditText() const {
    return std::to_string(uint32_t(quantizer));
}

bool COptionDlg::OnOK(const std::string& editText, std::string& message) {
    size_t first = editText.find_first_not_of(" \t");
    size_t last = editText.find_last_not_of(" \t");
    uint64_t value = 0;
    bool number = first != std::string::npos;
    for (size_t i = first; number && i <= last; ++i) {
        const char c = editText[i];
        number = c >= '0' && c <= '9' && (value = value * 10 + uint64_t(c - '0')) <= UINT32_MAX;
    }
    if (!number) {
        message = "Please enter a positive integer.";
        return false;
    }
    quantizer = int(uint32_t(value));
    if (value < kMinimum || value > kMaximum) {
        message = "Please enter an integer between " + std::to_string(kMinimum) + " and " +
                  std::to_string(kMaximum) + ".";
        return false;
    }
    return true;
}
