// The settings file: byte-exact output, lenient reading that keeps what it cannot parse, atomic
// replacement, and the program's entries.
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives the profile functions against files under a TempDir and compares the bytes on disk as
// well as the values read back. The fixture's tests share the one path held by SetProfilePath,
// which has to be set before a read or a save. Reads answer with the stored value or a default,
// writes with 0 or an errno value. The last test works on environment variables instead and puts
// them back itself.
std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
    WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

class ProgramProfile : public ::testing::Test {
  protected:
    void SetUp() override { SetProfilePath(path); }
    // Runs even when an ASSERT ends a test early, so a path that a test set for itself doesn't
    // reach the next one.
    void TearDown() override { SetProfilePath(DefaultProfilePath()); }
    TempDir dir;
    // Must stay below dir: members are built in the order declared, and this one calls dir.Path.
    // SetUp doesn't create the config folder, so a test that begins with a save also checks that
    // saving makes it.
    std::string path = dir.Path("config/corvane.ini");
};

TEST_F(ProgramProfile, NewSectionsAndKeysAppendInTheOrderFirstWritten) {
    EXPECT_EQ(WriteProfileInt("Video Capture", "driver", 0), 0);
    EXPECT_EQ(WriteProfileInt("Video Capture", "quantizer", 8), 0);
    EXPECT_EQ(SaveRecentFileList({"/home/u/clip.avi", "/home/u/a b.qcif", "", ""}), 0);
    EXPECT_EQ(SavePreviewPages(2), 0);
    // Writing a key again changes it where it stands, so driver stays ahead of quantizer below.
    EXPECT_EQ(WriteProfileInt("Video Capture", "driver", 1), 0);
    EXPECT_EQ(ReadText(path),
              "[Video Capture]\ndriver=1\nquantizer=8\n\n"
              "[Recent File List]\nFile1=/home/u/clip.avi\nFile2=/home/u/a b.qcif\n\n"
              "[Settings]\nPreviewPages=2\n");

    // Section and key names match whatever their case; the 7 would come back only if the lookup
    // failed.
    EXPECT_EQ(GetProfileInt("video capture", "DRIVER", 7), 1);
    EXPECT_EQ(LoadPreviewPages(), 2);
    EXPECT_EQ(LoadRecentFileList(),
              (std::vector<std::string>{"/home/u/clip.avi", "/home/u/a b.qcif", "", ""}));
    // A shorter list removes the entries it no longer has.
    EXPECT_EQ(SaveRecentFileList({"/x.cif", "", "", ""}), 0);
    EXPECT_EQ(LoadRecentFileList(), (std::vector<std::string>{"/x.cif", "", "", ""}));
}

TEST_F(ProgramProfile, WhatCannotBeParsedSurvivesASave) {
    std::filesystem::create_directories(dir.Path("config"));
    WriteText(path,
              "\xEF\xBB\xBF; written by hand\r\n"
              "stray line\r\n"
              "[Video Capture]\r\n"
              "  Driver = 3 \r\n"
              "colour=blue\r\n"
              "[broken\r\n"
              "\r\n"
              "# notes on the next section\r\n"
              "[Other]\r\n"
              "=no key\r\n"
              "x=1");
    // The byte order mark, the CRLF endings and the blanks around name and value are all passed
    // over, so "  Driver = 3 " reads as 3.
    EXPECT_EQ(GetProfileInt("Video Capture", "driver", 0), 3);
    EXPECT_EQ(GetProfileString("Video Capture", "colour", ""), "blue");
    EXPECT_EQ(GetProfileInt("Video Capture", "quantizer", 8), 8);

    EXPECT_EQ(WriteProfileInt("Video Capture", "driver", 0), 0);
    // The new key goes right after colour=blue, the last key of its section, and not below the
    // broken header or the comment that introduces [Other].
    EXPECT_EQ(WriteProfileInt("Video Capture", "quantizer", 12), 0);
    EXPECT_EQ(WriteProfileInt("Settings", "PreviewPages", 1), 0);
    // Each line ending comes out as a bare newline, and the unterminated x=1 gains one. The driver
    // line is rewritten with the name as passed and no blanks; the untouched lines keep their
    // text.
    EXPECT_EQ(ReadText(path),
              "\xEF\xBB\xBF; written by hand\n"
              "stray line\n"
              "[Video Capture]\n"
              "driver=0\n"
              "colour=blue\n"
              "quantizer=12\n"
              "[broken\n"
              "\n"
              "# notes on the next section\n"
              "[Other]\n"
              "=no key\n"
              "x=1\n"
              "\n"
              "[Settings]\n"
              "PreviewPages=1\n");
}

TEST_F(ProgramProfile, MalformedValuesAndUnreadableFilesGiveTheDefaults) {
    std::filesystem::create_directories(dir.Path("config"));
    WriteText(path,
              "[Video Capture]\ndriver=abc\nquantizer=99999999999\n[Settings]\nPreviewPages=2x\n");
    // A number counts only if the whole value parses and fits an int: abc, 99999999999 and 2x each
    // give the default, with no clamping and no partial 2.
    EXPECT_EQ(GetProfileInt("Video Capture", "driver", 0), 0);
    EXPECT_EQ(GetProfileInt("Video Capture", "quantizer", 8), 8);
    EXPECT_EQ(LoadPreviewPages(), 0);
    WriteText(path, "[Video Capture]\ndriver=-2\nquantizer=+31\n");
    EXPECT_EQ(GetProfileInt("Video Capture", "driver", 0), -2);
    EXPECT_EQ(GetProfileInt("Video Capture", "quantizer", 8), 31);

    // A folder where the file should be cannot be read: defaults, and it is not replaced.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    EXPECT_EQ(GetProfileInt("Video Capture", "quantizer", 8), 8);
    // A save carries over what the file already holds, so it has to fail when that can't be read;
    // going on as if the file were empty would lose its contents.
    EXPECT_NE(WriteProfileInt("Video Capture", "quantizer", 9), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path));

    // No profile location at all.
    SetProfilePath("");
    EXPECT_EQ(GetProfileInt("Video Capture", "driver", 4), 4);
    EXPECT_EQ(WriteProfileInt("Video Capture", "driver", 1), ENOENT);
}

TEST_F(ProgramProfile, ValuesThatWouldNotReadBackAreRefused) {
    // Each of these would change on the way back: a newline splits the line, a leading blank is
    // trimmed, a ] ends the section name early and an = ends the key early.
    EXPECT_EQ(WriteProfileString("Recent File List", "File1", "/a\nb"), EINVAL);
    EXPECT_EQ(WriteProfileString("Recent File List", "File1", " /a"), EINVAL);
    EXPECT_EQ(WriteProfileString("Bad]Section", "File1", "/a"), EINVAL);
    EXPECT_EQ(WriteProfileString("Recent File List", "a=b", "/a"), EINVAL);
    EXPECT_FALSE(std::filesystem::exists(path));
    // One refused entry doesn't stop the others, but its error is still returned. Numbers follow
    // the position in the list, so File2 is left out and the third entry stays File3.
    EXPECT_EQ(SaveRecentFileList({"/good", "/bad\r", "/also good"}), EINVAL);
    EXPECT_EQ(ReadText(path), "[Recent File List]\nFile1=/good\nFile3=/also good\n");
}

TEST_F(ProgramProfile, SavesReplaceTheFileWholeAndKeepLinksAndModes) {
    EXPECT_EQ(WriteProfileInt("Video Capture", "driver", 1), 0);
    ::chmod(path.c_str(), 0640);
    // A second name for the old file keeps the old bytes: the save wrote a new file and renamed
    // it into place rather than rewriting the old one where it lay.
    const std::string before = dir.Path("before.ini");
    ASSERT_EQ(::link(path.c_str(), before.c_str()), 0);
    EXPECT_EQ(WriteProfileInt("Video Capture", "driver", 2), 0);
    EXPECT_EQ(ReadText(before), "[Video Capture]\ndriver=1\n");
    EXPECT_EQ(ReadText(path), "[Video Capture]\ndriver=2\n");
    // The renamed file is a new one, so it has 0640 only because the save copies the mode across.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    const std::string linked = dir.Path("linked.ini");
    ASSERT_EQ(::symlink(path.c_str(), linked.c_str()), 0);
    SetProfilePath(linked);
    // Renaming onto the link itself would turn it into a plain file, so the save has to follow it
    // and replace its target.
    EXPECT_EQ(WriteProfileInt("Video Capture", "quantizer", 5), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(linked));
    EXPECT_EQ(ReadText(path), "[Video Capture]\ndriver=2\nquantizer=5\n");

    // Nothing but the file itself is left in its folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(dir.Path("config"))) {
        ++entries;
    }
    // before.ini and linked.ini lie outside config, so a second entry here would be a leftover
    // temporary file.
    EXPECT_EQ(entries, 1);

    // A folder that cannot be made: the cause comes back and nothing is written.
    WriteText(dir.Path("plain"), "x");
    SetProfilePath(dir.Path("plain/corvane.ini"));
    EXPECT_EQ(WriteProfileInt("Video Capture", "driver", 1), ENOTDIR);
}

TEST(ProfileLocation, FollowsXdgConfigHomeThenHome) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, since the setenv calls below may invalidate the pointer getenv returned.
    const std::string keptConfig = savedConfig ? savedConfig : "";
    const char* savedHome = std::getenv("HOME");
    const std::string keptHome = savedHome ? savedHome : "";

    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/etc/xdg-user", 1);
    EXPECT_EQ(DefaultProfilePath(), "/etc/xdg-user/corvane.ini");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    EXPECT_EQ(DefaultProfilePath(), "/home/someone/.config/corvane.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(DefaultProfilePath(), "/home/someone/.config/corvane.ini");

    // The variable is already unset by now, so it needs work only if it had a value; HOME is still
    // set and needs both branches.
    if (savedConfig) ::setenv("XDG_CONFIG_HOME", keptConfig.c_str(), 1);
    if (savedHome) {
        ::setenv("HOME", keptHome.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

}  // namespace
