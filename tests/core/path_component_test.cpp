/*
 * Checks single names and relative paths against the rules for a path that stays below its folder,
 * where a relative path passes only if each slash-separated segment is acceptable by itself.
 */
#include "core/path_component.h"

#include <gtest/gtest.h>

using namespace velunt;

TEST(PathComponent, AcceptsOrdinaryNamesAndRefusesEscapes) {
    struct Case { const char* name; bool safe; };
    // Dots are refused only as the whole name: "." and ".." fail while ".hidden" and "a..b" pass.
    const Case cases[] = {
        {"openai_whisper-small", true}, {"ggml-small.bin", true}, {".hidden", true},
        {"models--mlx-community--Qwen3-4B-4bit", true}, {"a..b", true}, {"한국어", true},
        {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"../x", false},
        {"a\\b", false}, {"a\nb", false}, {"tab\there", false}, {"del\x7f", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSafePathComponent(QString::fromUtf8(c.name)), c.safe) << c.name;
    // NUL needs its own check, because fromUtf8 on a C string stops at the first zero byte.
    EXPECT_FALSE(isSafePathComponent(QString(QChar(0)) + QStringLiteral("x")));
    EXPECT_TRUE(isSafePathComponent(QString(255, u'a')));
    EXPECT_FALSE(isSafePathComponent(QString(256, u'a')));
    // 86 three-byte characters are 258 bytes.
    EXPECT_FALSE(isSafePathComponent(QString(86, QChar(0xD55C))));
}

TEST(PathComponent, RelativePathsNeedEverySegmentSafe) {
    EXPECT_TRUE(isSafeRelativePath(QStringLiteral("config.json")));
    EXPECT_TRUE(isSafeRelativePath(QStringLiteral("sub/dir/tokenizer.json")));
    // Splitting at slashes leaves an empty segment in "/etc/passwd", "a//b" and "a/".
    for (const char* bad : {"", "/etc/passwd", "a//b", "a/", "a/../b", "../a", "./a"})
        EXPECT_FALSE(isSafeRelativePath(QString::fromUtf8(bad))) << bad;
}
