// Running the tools of the build.
#include "tests/support/tool_runner.h"

#include <regex>

#include "tests/support/ffmpeg_decoder.h"

#ifndef CORVANE_BIN_DIR
#error "CORVANE_BIN_DIR names the folder of the built tools"
#endif

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

ToolResult RunTool(const std::string& tool, const std::string& arguments) {
    ToolResult result;
    result.status = RunCommand(
        Quote(std::string(CORVANE_BIN_DIR) + "/" + tool) + " " + arguments + " </dev/null",
        &result.standardError);
    return result;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int EncodedFrames(const std::string& standardError) {
    std::smatch m;
    if (!std::regex_search(standardError, m, std::regex("encoded (\\d+) frames"))) return -1;
    return std::stoi(m[1]);
}
