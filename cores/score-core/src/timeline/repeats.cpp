/*
 * Works out the order in which bars are played from their repeat marks, and reports marks that do
 * not pair up. jump_table first gives every backward repeat a target and a pass count, then unroll
 * walks the bars with a cursor, counting passes per bar and moving back until the count is
 * reached. check_marks reads the same kind of marks on its own and has no effect on the playing
 * order.
 */
#include "score_core/timeline/repeats.hpp"

#include "base_core/arith.hpp"

#include <optional>

namespace score_core::timeline::repeats {
namespace {

// A backward repeat: where it goes back to and how many passes the section gets in all.
struct Jump {
    uint64_t target = 0;
    uint8_t times = 1;
};

// The jump of every bar, each backward repeat going back to the latest forward repeat not
// yet closed, or to the first bar when there is none.
std::vector<std::optional<Jump>> jump_table(std::span<const RepeatMarks> marks) {
    std::vector<std::optional<Jump>> jumps(marks.size());
    uint64_t section_start = 0;
    bool open = false;
    for (size_t j = 0; j < marks.size(); ++j) {
        if (marks[j].forward_repeat) {
            section_start = j;
            open = true;
        }
        if (marks[j].backward_repeat) {
            const uint8_t times = marks[j].repeat_times == 0 ? 1 : marks[j].repeat_times;
            jumps[j] = Jump{open ? section_start : 0, times};
            open = false;
        }
        // The target is the following bar. On the last bar that index is past the end, but no
        // later bar is left to jump to it.
        if (marks[j].forward_repeat_after) {
            section_start = j + 1;
            open = true;
        }
    }
    return jumps;
}

} // namespace

RepeatMarks RepeatMarks::of(const model::Measure& measure) {
    RepeatMarks marks;
    marks.endings = measure.endings;
    marks.backward_repeat = measure.backward_repeat.has_value();
    marks.repeat_times = measure.backward_repeat.value_or(0);
    marks.forward_repeat = measure.forward_repeat;
    marks.forward_repeat_after = measure.forward_repeat_after;
    return marks;
}

std::vector<uint64_t> unroll(std::span<const RepeatMarks> marks,
                             std::vector<model::ScoreNotice>& notices) {
    const uint64_t n = marks.size();
    // Nested repeats multiply, so the output is capped at 16 entries per written bar; three bars
    // give at most 48.
    const uint64_t limit = base_core::saturating_mul(n, 16);
    const std::vector<std::optional<Jump>> jumps = jump_table(marks);
    std::vector<uint8_t> passes(marks.size(), 0);

    std::vector<uint64_t> played;
    uint64_t k = 0;
    while (k < n) {
        if (played.size() >= limit) {
            notices.push_back(model::ScoreNotice::make(
                1, model::NoticeCategory::UnsupportedNavigation,
                model::ScoreNoticeKind{model::ScoreNoticeKind::PlayedMeasureLimit{}}));
            break;
        }
        played.push_back(k);
        // With a backward repeat of 2 on the second of three bars, the first visit makes the count
        // 1 and jumps, the second makes it 2 and falls through, giving 0, 1, 0, 1, 2.
        if (const std::optional<Jump>& jump = jumps[k]) {
            if (passes[k] < 255) {
                ++passes[k];
            }
            if (passes[k] < jump->times) {
                // Nested repeats inside the section play all their passes again.
                for (uint64_t i = jump->target; i < k; ++i) {
                    passes[i] = 0;
                }
                k = jump->target;
                continue;
            }
        }
        ++k;
    }
    return played;
}

std::vector<RepeatFinding> check_marks(std::span<const RepeatMarks> marks) {
    std::vector<RepeatFinding> findings;
    std::optional<uint64_t> open;
    const uint64_t n = marks.size();
    for (uint64_t i = 0; i < n; ++i) {
        if (marks[i].forward_repeat) {
            if (open) {
                findings.push_back(RepeatFinding{i, RepeatFindingKind::OpenedWhileOpen});
            }
            open = i;
        }
        // Closing with nothing open is no finding, since jump_table sends such a repeat to the
        // first bar.
        if (marks[i].backward_repeat) {
            open.reset();
        }
        if (marks[i].forward_repeat_after) {
            // Held to the last bar so that a NeverClosed finding names a bar that exists.
            open = i + 1 < n ? i + 1 : n - 1;
        }
    }
    if (open) {
        findings.push_back(RepeatFinding{*open, RepeatFindingKind::NeverClosed});
    }
    return findings;
}

} // namespace score_core::timeline::repeats
