// The program's settings file: a lenient INI reader, an atomic writer and the program's entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text of one INI file. What it cannot parse (comments, stray lines, unknown keys) is kept
// and written back as it was read; only the entries that are set change.
class ProfileFile {
  public:
    enum class LoadResult { kLoaded, kMissing, kUnreadable };

    // Reads the file. A missing file reads as empty; so does one that cannot be read, which
    // Save then refuses to replace, so that settings we could not see are never lost.
    LoadResult Load(const std::string& path);
    void Parse(std::string_view text);

    // Section and key names compare without regard to ASCII case; the first one found counts.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Replaces the entry in place as `key=value`, or appends it at the end of its section (a new
    // section goes at the end of the file, after one blank line). Refuses names and values that
    // would not read back the same (line breaks, a name with '=' or ']', surrounding blanks).
    bool Set(std::string_view section, std::string_view key, std::string_view value);
    void Remove(std::string_view section, std::string_view key);

    std::string Text() const;
    // Writes a temporary file next to `path` and renames it over `path`, so that a crash leaves
    // the old file or the new one. Returns 0, or the cause code (errno).
    int Save(const std::string& path) const;

  private:
    enum class LineKind { kOther, kSection, kEntry };
    struct Line {
        LineKind kind = LineKind::kOther;
        std::string text;  // as read, without its line end
        std::string name;  // section or key name, trimmed
        std::string value;
    };
    // Index of the first header of `section`, or -1.
    int FindSection(std::string_view section) const;
    // Index of the entry in the section that starts at `header`, or -1.
    int FindEntry(int header, std::string_view key) const;

    std::vector<Line> lines;
    bool byteOrderMark = false;
    bool unreadable = false;
};

// $XDG_CONFIG_HOME/corvane.ini when that is an absolute path, else ~/.config/corvane.ini; empty
// when there is no home folder either.
std::string DefaultProfilePath();
// The file the program's profile functions use (tests and start-up may point it elsewhere).
void SetProfilePath(const std::string& path);
std::string ProfilePath();

// The program's profile, read at every call and saved at every write, as the platform's profile
// is: an entry that is missing, or not a whole decimal number for the integer form, gives the
// default. A write returns 0, or the cause code when the file could not be replaced.
int GetProfileInt(std::string_view section, std::string_view entry, int defaultValue);
std::string GetProfileString(std::string_view section, std::string_view entry,
                             std::string_view defaultValue);
int WriteProfileInt(std::string_view section, std::string_view entry, int value);
int WriteProfileString(std::string_view section, std::string_view entry, std::string_view value);
int DeleteProfileEntry(std::string_view section, std::string_view entry);

// The recent-file list and the print-preview setting of start-up.
inline constexpr int kRecentFileCount = 4;
inline constexpr const char* kRecentFileSection = "Recent File List";
inline constexpr const char* kSettingsSection = "Settings";
inline constexpr const char* kPreviewPagesEntry = "PreviewPages";

// Entries "File1" to "File<count>"; a missing one is an empty string.
std::vector<std::string> LoadRecentFileList(int count = kRecentFileCount);
// Writes name i as "File<i+1>"; the entry of an empty name is removed.
int SaveRecentFileList(const std::vector<std::string>& files);
int LoadPreviewPages();
int SavePreviewPages(int pages);
