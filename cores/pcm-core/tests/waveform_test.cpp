/*
 * Checks the output scope, in which a writer gathers captured stereo blocks into chunks of 256
 * frames and a reader pops them from a small ring. Captured ramps make each sample tell its
 * position, so the tests can see where chunks begin and what was left out. A change of sample rate
 * starts a new run, in which frame positions begin again while chunk numbers go on.
 */
#include "pcm_core/waveform/capture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace waveform_test {

using namespace pcm_core::waveform;

namespace {

// Left samples count up from `start`, right samples are their negatives.
struct Block {
    std::vector<float> left;
    std::vector<float> right;
};

Block ramp(size_t frames, float start) {
    Block block;
    for (size_t i = 0; i < frames; ++i) {
        block.left.push_back(start + static_cast<float>(i));
        block.right.push_back(-(start + static_cast<float>(i)));
    }
    return block;
}

std::pair<WaveformWriter, WaveformReader> make_scope(uint32_t rate) {
    auto scope = WaveformWriter::create(rate);
    EXPECT_TRUE(scope.has_value());
    return std::move(*scope);
}

} // namespace

TEST(OutputScope, WritersExistOnlyForSupportedRates) {
    // The accepted range is 8000 to 384000 with both ends included, so the refused values lie just
    // outside it.
    EXPECT_FALSE(WaveformWriter::create(0).has_value());
    EXPECT_FALSE(WaveformWriter::create(7999).has_value());
    EXPECT_FALSE(WaveformWriter::create(384001).has_value());
    EXPECT_TRUE(WaveformWriter::create(8000).has_value());
    EXPECT_TRUE(WaveformWriter::create(384000).has_value());
}

TEST(OutputScope, AFullChunkIsPushedAndTheRestWaitsUntilTheRateChanges) {
    auto [writer, reader] = make_scope(48000);
    // The first run has number 1 and exists before anything is captured.
    EXPECT_EQ(reader.current_run(), 1u);
    EXPECT_TRUE(reader.active());
    // 300 frames fill one chunk of 256 and leave 44.
    const Block first = ramp(300, 0.0f);
    ASSERT_TRUE(writer.capture(first.left, first.right, 48000).has_value());

    const std::optional<WaveformChunk> chunk = reader.pop();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->chunk_number, 1u);
    EXPECT_EQ(chunk->run, 1u);
    EXPECT_EQ(chunk->first_frame, 0u);
    EXPECT_EQ(chunk->sample_rate, 48000u);
    EXPECT_EQ(chunk->format, 1u);
    EXPECT_EQ(chunk->left[0], 0.0f);
    EXPECT_EQ(chunk->left[255], 255.0f);
    EXPECT_EQ(chunk->right[255], -255.0f);
    EXPECT_FALSE(reader.pop().has_value()); // 44 frames are kept in the writer

    // A new rate drops those 44 frames and starts run 2 at frame 0.
    const Block second = ramp(256, 1000.0f);
    ASSERT_TRUE(writer.capture(second.left, second.right, 44100).has_value());
    EXPECT_EQ(reader.current_run(), 2u);
    const std::optional<WaveformChunk> next = reader.pop();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->run, 2u);
    EXPECT_EQ(next->first_frame, 0u);
    // Chunk numbers run on across runs, although the frame position has gone back to 0.
    EXPECT_EQ(next->chunk_number, 2u);
    EXPECT_EQ(next->sample_rate, 44100u);
    EXPECT_EQ(next->left[0], 1000.0f);
    EXPECT_EQ(next->left[255], 1255.0f);
}

TEST(OutputScope, ChunksSpanCapturesAndCountFramesWithinTheRun) {
    auto [writer, reader] = make_scope(48000);
    // Six captures of 100 frames give 600: two chunks of 256, with 88 frames still held by the
    // writer. The first chunk ends 56 frames into the third capture.
    for (int i = 0; i < 6; ++i) {
        const Block block = ramp(100, static_cast<float>(i * 100));
        ASSERT_TRUE(writer.capture(block.left, block.right, 48000).has_value());
    }
    std::vector<WaveformChunk> chunks;
    while (auto chunk = reader.pop()) {
        chunks.push_back(*chunk);
    }
    ASSERT_EQ(chunks.size(), 2u);
    // Positions count from the start of the run, not of the capture, so the second chunk begins at
    // frame 256.
    EXPECT_EQ(chunks[1].first_frame, 256u);
    EXPECT_EQ(chunks[1].chunk_number, 2u);
    EXPECT_EQ(chunks[1].left[0], 256.0f);
    EXPECT_EQ(chunks[1].left[255], 511.0f);
    EXPECT_EQ(reader.dropped_chunks(), 0u);
}

TEST(OutputScope, AChunkThatFindsTheRingFullIsDroppedAndCounted) {
    auto [writer, reader] = make_scope(48000);
    // One capture yields three chunks with no pop in between. The ring takes two, so the newest is
    // lost and chunks 1 and 2 stay readable.
    const Block block = ramp(3 * 256, 0.0f);
    ASSERT_TRUE(writer.capture(block.left, block.right, 48000).has_value());
    EXPECT_EQ(reader.dropped_chunks(), 1u);
    EXPECT_EQ(reader.pop()->chunk_number, 1u);
    EXPECT_EQ(reader.pop()->chunk_number, 2u);
    EXPECT_FALSE(reader.pop().has_value());
}

TEST(OutputScope, BadBlocksAreRefusedAndCaptureNothing) {
    auto [writer, reader] = make_scope(48000);
    const Block good = ramp(200, 0.0f);
    // The value 9 at the front of the later chunk would show that a refused block had been kept.
    const Block uneven{std::vector<float>(100, 9.0f), std::vector<float>(99, 9.0f)};

    const auto unequal = writer.capture(uneven.left, uneven.right, 48000);
    ASSERT_FALSE(unequal.has_value());
    EXPECT_EQ(unequal.error().code, OutputScopeError::Code::UnequalBlockLengths);
    EXPECT_EQ(unequal.error().message(), "output scope requires equal stereo block lengths");
    // Unequal lengths are reported before an unsupported rate.
    EXPECT_EQ(writer.capture(uneven.left, uneven.right, 1).error().code,
              OutputScopeError::Code::UnequalBlockLengths);
    const auto rate = writer.capture(good.left, good.right, 400000);
    ASSERT_FALSE(rate.has_value());
    EXPECT_EQ(rate.error().message(), "output scope requires an 8..=384 kHz sample rate");

    // Two blocks of 200 frames make one chunk: all of the first and 56 frames of the second.
    // Sample 200 is therefore the second ramp's 0.
    ASSERT_TRUE(writer.capture(good.left, good.right, 48000).has_value());
    ASSERT_TRUE(writer.capture(good.left, good.right, 48000).has_value());
    const std::optional<WaveformChunk> chunk = reader.pop();
    ASSERT_TRUE(chunk.has_value());
    // The refused rate did not start a new run either.
    EXPECT_EQ(chunk->run, 1u);
    EXPECT_EQ(chunk->left[199], 199.0f);
    EXPECT_EQ(chunk->left[200], 0.0f); // the refused blocks left no frames behind
}

TEST(OutputScope, DroppingTheWriterClosesTheScope) {
    auto [writer, reader] = make_scope(48000);
    writer.close();
    EXPECT_FALSE(reader.active());
    // A writer that was moved elsewhere closes the scope when the new owner is destroyed, even
    // while the moved-from object still exists.
    auto [other, other_reader] = make_scope(96000);
    { WaveformWriter gone = std::move(other); }
    EXPECT_FALSE(other_reader.active());
}

TEST(OutputScope, CaptureAllocatesNothing) {
    auto [writer, reader] = make_scope(48000);
    // 1000 frames complete at least three chunks per capture, more than the ring takes. Each pop
    // therefore finds a chunk, and dropping is covered too.
    const Block block = ramp(1000, 0.0f);
    base_core::testing::CountAllocations counter;
    for (int i = 0; i < 20; ++i) {
        // The switch of rate halfway brings the start of a new run under the same count.
        ASSERT_TRUE(writer.capture(block.left, block.right, i < 10 ? 48000 : 44100).has_value());
        ASSERT_TRUE(reader.pop().has_value());
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace waveform_test
