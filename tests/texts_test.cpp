// How the warnings show paths, and the system's own texts they carry.
#include "jobs/texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

namespace {

// A path in a message can forge no line and hide no text: what could, is escaped.
TEST(Texts, ShownPathEscapesWhatCouldForgeOrHideText) {
    const std::pair<std::string, std::string> kCases[] = {
        {"/home/me/report.txt", "/home/me/report.txt"},
        {"/home/me/日本語 ファイル.txt", "/home/me/日本語 ファイル.txt"},
        {"two\nlines", "two\\nlines"},
        {"tab\there\r", "tab\\there\\r"},
        {"bell\x07 del\x7F esc\x1B", "bell\\x07 del\\x7F esc\\x1B"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xE9", "caf\\xE9"},                     // Latin-1, not UTF-8
        {"over\xC0\xAFlong", "over\\xC0\\xAFlong"},  // an overlong '/'
        {"cut\xE6\x97", "cut\\xE6\\x97"},            // a sequence cut short
        {"txt.\xE2\x80\xAE"
         "fdp.exe",
         "txt.\\xE2\\x80\\xAEfdp.exe"},                         // right-to-left override
        {"next\xC2\x85line", "next\\xC2\\x85line"},             // NEL, a C1 control
        {"para\xE2\x80\xA9graph", "para\\xE2\\x80\\xA9graph"},  // paragraph separator
        {std::string("nul\0byte", 8), "nul\\x00byte"},
    };
    for (const auto& [path, shown] : kCases) EXPECT_EQ(texts::ShownPath(path), shown) << path;
}

TEST(Texts, SystemTextsStayExactWithTheCauseOnALineBelow) {
    EXPECT_EQ(texts::CannotOpen("/a/b", ""), "ファイル /a/b は開けません");
    EXPECT_EQ(texts::CannotCreate("/a/b.gz", texts::SystemCause(ENOSPC)),
              "ファイル /a/b.gz を作成できません\n" + texts::SystemCause(ENOSPC));
    // A name whose newline would start a forged line stays on the first one.
    const std::string forged = texts::CannotOpen("/a/x\nすべてのファイルを圧縮しました", texts::NotARegularFile());
    EXPECT_EQ(forged.substr(0, forged.find('\n')), "ファイル /a/x\\nすべてのファイルを圧縮しました は開けません");
}

}  // namespace
