// Runs the built command-line tools from the tests.
#pragma once

#include <string>

struct ToolResult {
    int status = -1;
    std::string standardError;
};

// Runs `tool` (a program of the build's tools folder) with `arguments` (already quoted for sh).
ToolResult RunTool(const std::string& tool, const std::string& arguments);

// Single-quotes a path for sh.
std::string Quote(const std::string& text);

bool Contains(const std::string& text, const std::string& part);
// The frame count of corvane-enc's summary line ("encoded N frames"), or -1.
int EncodedFrames(const std::string& standardError);
