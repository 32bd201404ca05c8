// The bounded reader on its own: its limits hold at their exact figures, both
// where the file's size tells them and where only the reading does.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "error.h"
#include "program.h"
#include "textfile.h"

namespace {

namespace fs = std::filesystem;

class ReadText : public program_test::FolderTest {
  protected:
    fs::path Write(const std::string& name, const std::string& text) {
        const fs::path file = dir / name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    // The message of the refusal, or "" when the text was read (whole, where
    // `whole` says to compare).
    static std::string Refusal(const fs::path& file, const vtool::TextLimits& limits,
                               bool whole = true) {
        try {
            const std::string text = vtool::ReadText(file, "scenario", limits);
            if (whole) {
                EXPECT_EQ(text, program_test::Read(file));
            }
            return "";
        } catch (const vtool::InputError& e) {
            return e.what();
        }
    }
};

// A line of exactly the line limit is read, one character more is refused
// with its line; a file of exactly the byte limit is read, one byte more is
// refused.
TEST_F(ReadText, EachLimitTakesItsOwnFigureAndRefusesOneMore) {
    const vtool::TextLimits limits{64, 10};
    const struct {
        const char* label;
        std::string text;
        std::string refusal;  // "" when read
    } cases[] = {
        {"a line at the limit", "a\n0123456789\nb\n", ""},
        {"a line one longer", "a\n0123456789X\nb\n", ":2: line longer than 10 characters"},
        {"a last line at the limit, no line end", "0123456789", ""},
        {"at the byte limit", std::string(64, '\n'), ""},
        {"one byte more", std::string(65, '\n'), "65 bytes, more than the 64 allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path file = Write("limits.toml", c.text);
        const std::string refusal = Refusal(file, limits);
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        }
    }
}

// A file whose size says nothing of what it holds (the kernel's files give
// 0) is held to the byte limit as it is read.
TEST_F(ReadText, TheByteLimitHoldsWhileReading) {
    const fs::path maps = "/proc/self/maps";
    std::error_code ec;
    if (!fs::is_regular_file(maps, ec) || fs::file_size(maps, ec) != 0) {
        GTEST_SKIP() << maps << " does not give its size as 0 here";
    }
    const std::string refusal = Refusal(maps, {64, 1 << 16}, false);
    EXPECT_NE(refusal.find("more than the 64 bytes allowed for a scenario"), std::string::npos)
        << refusal;
    // The mappings change as the test allocates: only that it reads.
    EXPECT_EQ(Refusal(maps, {1 << 24, 1 << 16}, false), "") << "the file as a whole is readable";
}

}  // namespace
