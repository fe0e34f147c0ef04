// The settings file: lenient parsing that keeps what it does not understand, atomic saving.
#include "platform/profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace {

// A settings file larger than this is not ours to rewrite.
constexpr off_t kMaxProfileBytes = 16 << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// True when the text reads back unchanged once it is written between a '[' or '=' and a line end.
bool Storable(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set; a view made from the literal alone
    // would end before it.
    if (text.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return false;
    return Trim(text).size() == text.size();
}

int CloseDescriptor(int descriptor) {
    // A failing close after a write may be the only report of a lost write (NFS, quotas).
    return ::close(descriptor) == 0 || errno == EINTR ? 0 : errno;
}

int WriteAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(descriptor, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(size_t(n));
    }
    return 0;
}

// "/a/b.ini" gives "/a", "/b.ini" gives "/" and "b.ini" gives ".". Both "/" and "." give
// themselves, which ends the recursion in MakeDirectories.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int MakeDirectories(const std::string& directory) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    const std::string parent = DirectoryOf(directory);
    if (parent != directory) {
        if (const int cause = MakeDirectories(parent); cause != 0) return cause;
    }
    // EEXIST counts as done, since another process may have made the folder after the stat above.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

std::mutex profileMutex;  // one writer at a time within the program
std::string profilePath;
bool profilePathSet = false;

}  // namespace

ProfileFile::LoadResult ProfileFile::Load(const std::string& path) {
    lines.clear();
    byteOrderMark = false;
    unreadable = false;
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        // Here there is no file whose settings could be lost, so Save may create one. Other
        // failures set `unreadable`, which makes Save refuse.
        if (errno == ENOENT || errno == ENOTDIR) return LoadResult::kMissing;
        unreadable = true;
        return LoadResult::kUnreadable;
    }
    struct stat info {};
    std::string text;
    bool good = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
                info.st_size <= kMaxProfileBytes;
    while (good) {
        char buffer[8192];
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // The size is checked again because the file may have grown since fstat. Only a clean end
        // of file, n == 0, leaves `good` true.
        if (n <= 0 || text.size() + size_t(n) > size_t(kMaxProfileBytes)) {
            good = n == 0;
            break;
        }
        text.append(buffer, size_t(n));
    }
    ::close(descriptor);
    if (!good) {
        unreadable = true;
        return LoadResult::kUnreadable;
    }
    Parse(text);
    return LoadResult::kLoaded;
}

// Keeps one Line for each line of the text, in file order, including those it cannot interpret, so
// that Text can write them back. A final '\n' adds no empty line.
void ProfileFile::Parse(std::string_view text) {
    lines.clear();
    // Left in place, the mark would stand before the '[' of a header on the first line and hide
    // that section. The flag lets Text put it back.
    byteOrderMark = text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
    if (byteOrderMark) text.remove_prefix(kByteOrderMark.size());
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        Line line;
        line.text = std::string(raw);
        const std::string_view trimmed = Trim(raw);
        const size_t close = trimmed.find(']');
        const size_t equals = trimmed.find('=');
        if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
            // blank line or comment
        } else if (trimmed.front() == '[' && close != std::string_view::npos) {
            // In `[ Settings ] x` the ']' is at 11, so the 10 characters after '[' are taken and
            // trimmed to `Settings`. What follows the ']' survives only in `text`.
            line.kind = LineKind::kSection;
            line.name = std::string(Trim(trimmed.substr(1, close - 1)));
        } else if (equals != std::string_view::npos && !Trim(trimmed.substr(0, equals)).empty()) {
            // The first '=' divides the line: `a = b=c` gives the name `a` and the value `b=c`.
            line.kind = LineKind::kEntry;
            line.name = std::string(Trim(trimmed.substr(0, equals)));
            line.value = std::string(Trim(trimmed.substr(equals + 1)));
        }
        lines.push_back(std::move(line));
    }
}

int ProfileFile::FindSection(std::string_view section) const {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == LineKind::kSection && SameName(lines[i].name, section)) return int(i);
    }
    return -1;
}

// `header` must be an index that FindSection found: -1 would wrap to a start at 0 and search the
// entries ahead of the first section. The search ends at the next header, so a second section of
// the same name is not reached.
int ProfileFile::FindEntry(int header, std::string_view key) const {
    for (size_t i = size_t(header) + 1; i < lines.size(); ++i) {
        if (lines[i].kind == LineKind::kSection) break;
        if (lines[i].kind == LineKind::kEntry && SameName(lines[i].name, key)) return int(i);
    }
    return -1;
}

std::optional<std::string> ProfileFile::Get(std::string_view section, std::string_view key) const {
    const int header = FindSection(section);
    if (header < 0) return std::nullopt;
    const int entry = FindEntry(header, key);
    if (entry < 0) return std::nullopt;
    return lines[size_t(entry)].value;
}

// Checks its arguments before touching `lines`, so a refused call changes nothing. An empty value
// is allowed. A key starting with '[', ';' or '#' is not, as Parse could take its line for a
// header or a comment.
bool ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || !Storable(section) || section.find(']') != std::string_view::npos) {
        return false;
    }
    if (key.empty() || !Storable(key) || key.find('=') != std::string_view::npos ||
        key.front() == '[' || key.front() == ';' || key.front() == '#' || !Storable(value)) {
        return false;
    }
    Line entry;
    entry.kind = LineKind::kEntry;
    entry.name = std::string(key);
    entry.value = std::string(value);
    // Text writes only `text`, while Get and the searches use `name` and `value`, so the three
    // must agree.
    entry.text = entry.name + "=" + entry.value;

    int header = FindSection(section);
    if (header < 0) {
        if (!lines.empty() && !Trim(lines.back().text).empty()) lines.push_back(Line{});
        Line title;
        title.kind = LineKind::kSection;
        title.name = std::string(section);
        title.text = "[" + title.name + "]";
        lines.push_back(std::move(title));
        lines.push_back(std::move(entry));
        return true;
    }
    if (const int found = FindEntry(header, key); found >= 0) {
        lines[size_t(found)] = std::move(entry);
        return true;
    }
    // After the section's last entry, so that blank lines and comments before the next
    // section stay where they are.
    size_t at = size_t(header) + 1;
    // With `[Settings]` at 0, `PreviewPages=2` at 1, a blank line at 2 and the next header at 3,
    // `at` goes from 1 to 2 and the new entry lands before the blank line. In a section without
    // entries it goes right below the header.
    for (size_t i = at; i < lines.size() && lines[i].kind != LineKind::kSection; ++i) {
        if (lines[i].kind == LineKind::kEntry) at = i + 1;
    }
    lines.insert(lines.begin() + std::ptrdiff_t(at), std::move(entry));
    return true;
}

void ProfileFile::Remove(std::string_view section, std::string_view key) {
    const int header = FindSection(section);
    if (header < 0) return;
    if (const int found = FindEntry(header, key); found >= 0) {
        lines.erase(lines.begin() + found);
    }
}

std::string ProfileFile::Text() const {
    std::string text;
    if (byteOrderMark) text += kByteOrderMark;
    for (const Line& line : lines) {
        text += line.text;
        text += '\n';
    }
    return text;
}

int ProfileFile::Save(const std::string& path) const {
    if (unreadable) return EACCES;
    if (path.empty()) return ENOENT;
    // Replace the file a link points to, not the link.
    std::string target = path;
    struct stat old {};
    const bool existed = ::stat(path.c_str(), &old) == 0;
    if (existed) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    const std::string directory = DirectoryOf(target);
    if (const int cause = MakeDirectories(directory); cause != 0) return cause;

    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        // The process id keeps programs apart, the counter threads and attempts. With O_EXCL, a
        // leftover file of the same name gives EEXIST and the next number is tried.
        temporary = target + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1));
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST && errno != EINTR) return errno;
    }
    if (descriptor < 0) return EEXIST;
    int cause = 0;
    // Keeps the old file's mode: one at 0600 would otherwise come back as 0644 under a umask of
    // 022. A failure here does not stop the save.
    if (existed) (void)::fchmod(descriptor, old.st_mode & 07777);
    cause = WriteAll(descriptor, Text());
    // Flushed before the rename; otherwise a crash could leave the new file under the old name
    // with its data not yet on disk.
    if (cause == 0 && ::fsync(descriptor) != 0) cause = errno;
    const int closed = CloseDescriptor(descriptor);
    if (cause == 0) cause = closed;
    if (cause == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) cause = errno;
    if (cause != 0) {
        ::unlink(temporary.c_str());
        return cause;
    }
    // Make the rename itself durable; a failure here leaves a good file either way.
    const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return 0;
}

// ProfilePath calls this with profileMutex held, so it must not take that lock. A relative
// XDG_CONFIG_HOME or HOME is treated as if it were not set.
std::string DefaultProfilePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/corvane.ini";
    const char* home = std::getenv("HOME");
    std::string folder = home != nullptr && home[0] == '/' ? home : "";
    if (folder.empty()) {
        if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir) {
            folder = user->pw_dir;
        }
    }
    if (folder.empty() || folder[0] != '/') return "";
    return folder + "/.config/corvane.ini";
}

void SetProfilePath(const std::string& path) {
    std::lock_guard<std::mutex> hold(profileMutex);
    profilePath = path;
    profilePathSet = true;
}

// Works out the default at first need and keeps it, even when it is empty, so later changes to the
// environment have no effect. SetProfilePath replaces it at any time.
std::string ProfilePath() {
    std::lock_guard<std::mutex> hold(profileMutex);
    if (!profilePathSet) {
        profilePath = DefaultProfilePath();
        profilePathSet = true;
    }
    return profilePath;
}

namespace {

// Reads without holding the lock: Save replaces the file by a rename, so a reader meets the old
// text or the new one. A failed load leaves no lines, and Get then finds nothing.
std::optional<std::string> ReadEntry(std::string_view section, std::string_view entry) {
    const std::string path = ProfilePath();
    if (path.empty()) return std::nullopt;
    ProfileFile file;
    file.Load(path);
    return file.Get(section, entry);
}

// Loads, changes and saves under one lock, so that two threads cannot each save a text that lacks
// the other's entry. When `change` returns false nothing is written. It must not call a function
// that takes profileMutex.
template <typename Change>
int UpdateProfile(Change change) {
    // Fetched before the lock is taken: ProfilePath locks the same mutex, which is not recursive.
    const std::string path = ProfilePath();
    if (path.empty()) return ENOENT;
    std::lock_guard<std::mutex> hold(profileMutex);
    ProfileFile file;
    if (file.Load(path) == ProfileFile::LoadResult::kUnreadable) return EACCES;
    if (!change(file)) return EINVAL;
    return file.Save(path);
}

}  // namespace

int GetProfileInt(std::string_view section, std::string_view entry, int defaultValue) {
    const std::optional<std::string> text = ReadEntry(section, entry);
    if (!text || text->empty()) return defaultValue;
    const char* start = text->c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    // "12x" stops at the 'x' and gives the default. "3000000000" fits a 64-bit long but is above
    // INT_MAX (2147483647), hence the range check beside ERANGE.
    if (end == start || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return defaultValue;
    }
    return int(value);
}

std::string GetProfileString(std::string_view section, std::string_view entry,
                             std::string_view defaultValue) {
    return ReadEntry(section, entry).value_or(std::string(defaultValue));
}

int WriteProfileInt(std::string_view section, std::string_view entry, int value) {
    return WriteProfileString(section, entry, std::to_string(value));
}

int WriteProfileString(std::string_view section, std::string_view entry, std::string_view value) {
    return UpdateProfile([&](ProfileFile& file) { return file.Set(section, entry, value); });
}

int DeleteProfileEntry(std::string_view section, std::string_view entry) {
    return UpdateProfile([&](ProfileFile& file) {
        file.Remove(section, entry);
        return true;
    });
}

std::vector<std::string> LoadRecentFileList(int count) {
    const std::string path = ProfilePath();
    ProfileFile file;
    // One load serves the whole list, so its names come from the same state of the file.
    if (!path.empty()) file.Load(path);
    std::vector<std::string> files;
    for (int i = 1; i <= count; ++i) {
        files.push_back(file.Get(kRecentFileSection, "File" + std::to_string(i)).value_or(""));
    }
    return files;
}

int SaveRecentFileList(const std::vector<std::string>& files) {
    bool allStored = true;
    const int cause = UpdateProfile([&](ProfileFile& file) {
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string key = "File" + std::to_string(i + 1);
            // For {"/a", "", " /b"}, File1 is stored and File2 removed. File3 is refused for its
            // leading blank and removed too, so that no older name stays in its place.
            if (files[i].empty() || !file.Set(kRecentFileSection, key, files[i])) {
                allStored = allStored && files[i].empty();
                file.Remove(kRecentFileSection, key);
            }
        }
        // True even after a refused name: the others are still saved, and the EINVAL below reports
        // the refusal.
        return true;
    });
    return cause != 0 ? cause : allStored ? 0 : EINVAL;
}

int LoadPreviewPages() {
    return GetProfileInt(kSettingsSection, kPreviewPagesEntry, 0);
}

int SavePreviewPages(int pages) {
    return WriteProfileInt(kSettingsSection, kPreviewPagesEntry, pages);
}
