/*
 * Checks what a model row shows for a given situation. The first tests fill a ModelRowViewModel by
 * hand and read its state, percent and detail text, so the rules are tried without a manager or a
 * disk. The byte formatter used for measured sizes is tried at its rounding borders. The fixture
 * test then builds rows from a manager and its settings, where the folders are filled and
 * refreshed first and each row is read anew after a change.
 */
#include "settings_ui/model_row_view_model.h"

#include "settings_ui_test_support.h"

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::q;

TEST(ModelRowViewModel, StateFollowsPrecedence) {
    struct Case {
        bool prewarming;
        std::optional<double> progress;
        bool downloaded;
        bool inUse;
        ModelRowState expected;
    };
    // The third case has progress 0.0 and still counts as downloading, so the state depends on
    // whether a progress value exists, not on its size.
    const Case cases[] = {
        {true, 0.5, true, true, ModelRowState::prewarming},        // loading beats a progress entry
        {false, 0.2, true, true, ModelRowState::downloading},      // a new download over an older copy
        {false, 0.0, false, false, ModelRowState::downloading},
        {false, std::nullopt, true, true, ModelRowState::inUse},
        {false, std::nullopt, true, false, ModelRowState::downloaded},
        {false, std::nullopt, false, true, ModelRowState::notDownloaded},  // chosen but absent: not in use
        {false, std::nullopt, false, false, ModelRowState::notDownloaded},
    };
    for (const Case& c : cases) {
        ModelRowViewModel row;
        row.isPrewarming = c.prewarming;
        row.progress = c.progress;
        row.isDownloaded = c.downloaded;
        row.isInUse = c.inUse;
        // A missing progress prints as -1, which keeps it apart from a real 0.0 in the failure
        // text.
        EXPECT_EQ(row.state(), c.expected) << c.prewarming << c.progress.value_or(-1) << c.downloaded << c.inUse;
    }
}

TEST(ModelRowViewModel, PercentIsTruncated) {
    // 0.999 is 99.9 percent and is cut to 99%; rounding would show 100% before the download has
    // ended.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0%"}, {0.456, "45%"}, {0.999, "99%"}, {1.0, "100%"}, {0.07, "7%"}, {0.289999, "28%"}};
    for (const auto& [progress, text] : cases) {
        ModelRowViewModel row;
        row.progress = progress;
        EXPECT_EQ(row.percentText(), q(text)) << progress;
    }
    // A null and an empty QString compare equal, so either passes here.
    EXPECT_EQ(ModelRowViewModel().percentText(), QString());
}

TEST(ModelRowViewModel, DetailTextJoinsHintSizeAndLanguage) {
    ModelRowViewModel row;
    row.info.hint = q("빠름");
    row.info.estimatedSize = q("75MB");
    row.info.isEnglishOnly = true;
    EXPECT_EQ(row.detailText(), q("빠름 · 약 75MB · 영어 전용"));

    // On disk with a measured size: the measured size, also when it is zero.
    row.isDownloaded = true;
    row.diskUsage = 0;
    EXPECT_EQ(row.detailText(), q("빠름 · 0 B · 영어 전용"));
    // Sizes are decimal: 487,300,000 / 1,000,000 gives 487.3 MB.
    row.diskUsage = 487'300'000;
    EXPECT_EQ(row.detailText(), q("빠름 · 487.3 MB · 영어 전용"));
    // On disk without a measurement: the estimate.
    row.diskUsage.reset();
    EXPECT_EQ(row.detailText(), q("빠름 · 약 75MB · 영어 전용"));

    ModelRowViewModel bare;
    // With no part to join the result is nullopt, not an empty string.
    EXPECT_EQ(bare.detailText(), std::nullopt);
    bare.info.isEnglishOnly = true;
    EXPECT_EQ(bare.detailText(), q("영어 전용"));
}

TEST(ModelRowViewModel, ByteCountsInSIUnits) {
    // KB has no decimals, MB one, GB and TB two. A value that would round up to 1000 moves to the
    // next unit: 999,999 would be 1000 KB and becomes 1.0 MB. Negative counts read as zero.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},          {1, "1 B"},           {999, "999 B"},       {1000, "1 KB"},
        {1499, "1 KB"},      {12'345, "12 KB"},    {999'499, "999 KB"},  {999'999, "1.0 MB"},
        {1'234'567, "1.2 MB"}, {2'350'000'000, "2.35 GB"}, {999'999'999, "1.00 GB"}, {3'000'000'000'000, "3.00 TB"},
        {-5, "0 B"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(formatByteCount(bytes), q(text)) << bytes;
}

class ModelRowsFromManager : public test::ModelsFixture {};

TEST_F(ModelRowsFromManager, RowsReadTheManagerAndTheSettings) {
    const QString small = q("openai_whisper-small");
    const QString tiny = q("openai_whisper-tiny");
    const QString qwen = q("mlx-community/Qwen3-4B-4bit");
    putWhisperModel(small);
    putLanguageModel(qwen);
    // The folders were filled directly and not by a download, so the manager has to look again.
    manager->refreshLocalModels();
    settings->setWhisperModel(small);
    settings->setMlxModel(qwen);

    const auto smallRow = ModelRowViewModel::whisperRow(small, *manager, *settings);
    EXPECT_EQ(smallRow.info, ModelInfo::whisper(small));
    EXPECT_TRUE(smallRow.isDownloaded);
    EXPECT_TRUE(smallRow.isInUse);
    // A missing measurement counts as 0 and fails here too.
    EXPECT_GE(smallRow.diskUsage.value_or(0), 2500);
    EXPECT_EQ(smallRow.state(), ModelRowState::inUse);

    // Chosen but not on disk: not in use.
    settings->setWhisperModel(tiny);
    // The choice has moved from small to tiny, so new rows are built for both; smallRow keeps what
    // it read before.
    const auto tinyRow = ModelRowViewModel::whisperRow(tiny, *manager, *settings);
    EXPECT_FALSE(tinyRow.isInUse);
    EXPECT_EQ(tinyRow.state(), ModelRowState::notDownloaded);
    EXPECT_EQ(tinyRow.diskUsage, std::nullopt);
    EXPECT_EQ(ModelRowViewModel::whisperRow(small, *manager, *settings).state(), ModelRowState::downloaded);

    const auto qwenRow = ModelRowViewModel::languageModelRow(qwen, *manager, *settings);
    EXPECT_EQ(qwenRow.info, ModelInfo::mlx(qwen));
    EXPECT_EQ(qwenRow.state(), ModelRowState::inUse);
    EXPECT_FALSE(qwenRow.isPrewarming);

    // A failed deletion shows as the row's error.
    manager->deleteWhisperModel(tiny);
    // tiny was not put on disk, so the deletion fails; a row built afterwards picks the error up
    // from the manager.
    EXPECT_TRUE(ModelRowViewModel::whisperRow(tiny, *manager, *settings).errorMessage.has_value());
}

}  // namespace
}  // namespace velunt
