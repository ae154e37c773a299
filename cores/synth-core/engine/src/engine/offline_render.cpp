// The offline render: a whole set-up rendered without a device, for the WAV export.
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/render/side_by_side.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/engine/engine/tracks/tracks.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"
#include "base_core/cpus.hpp"
#include "fx_core/graph/runtime.hpp"

#include <sys/mman.h>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

namespace synth_core::engine {

namespace {

constexpr uint64_t DEFAULT_BLOCK_FRAMES = 512;
constexpr uint64_t MAX_BLOCK_FRAMES = 65536;
constexpr float SILENCE_THRESHOLD = 1e-6f;
constexpr double TRIM_PAD_SECONDS = 0.05;
// The most frames a side-by-side step renders: each track holds that many in a buffer of its
// own, and all tracks' together at most SIDE_BY_SIDE_FLOATS floats (8 MiB). Where the tracks
// run ahead on threads of their own, every step fills and drains the tracks' and the master
// chain's pipeline once, so a long step (five seconds and more) keeps the stages busy for all
// but a few of its pieces; where they go a piece at a time, a short step keeps the buffers
// small.
constexpr uint64_t SIDE_BY_SIDE_FRAMES = 262144;
constexpr uint64_t SIDE_BY_SIDE_FLOATS = 1 << 21;
constexpr uint64_t PIECE_BY_PIECE_FRAMES = 32768;

// Seconds times the rate, truncated toward zero, saturating at 0 and 2^64 - 1.
uint64_t frames_of(double seconds, double rate) noexcept {
    const double frames = std::trunc(seconds * rate);
    if (!(frames > 0.0)) {
        return 0;
    }
    return frames >= 0x1p64 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(frames);
}

// Maps the song's reserved buffer in on a thread of its own while the render starts, where
// the machine has a CPU to spare: the pages are then there, already cleared, when the render
// reaches them, rather than cleared on the render's own thread one fault at a time. Those
// pages are asked for as huge pages, one 2 MiB fault instead of 512 of 4 KiB. Where the
// render faults the pages in itself they are not: a huge page's fault may have to find and
// clear a fresh 2 MiB page (on a virtual machine, memory the host has to back first), and the
// song's faults then measured from 10 to 90 ms on one CPU, against a steady 30 to 50 ms for
// 4 KiB pages. The advice writes nothing into the buffer, so it may run beside the render's
// writes; refused, nothing changes. Joined at the end of the render.
class SongPrefault {
public:
    SongPrefault(float* data, std::size_t count) {
        constexpr auto PAGE = std::uintptr_t{4096};
        const auto begin = reinterpret_cast<std::uintptr_t>(data);
        const std::uintptr_t first = (begin + PAGE - 1) & ~(PAGE - 1);
        const std::uintptr_t last = (begin + count * sizeof(float)) & ~(PAGE - 1);
        if (last <= first || base_core::usable_cpu_count() < 2) {
            return;
        }
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        try {
            thread_ = std::thread([first, last] {
                (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
            });
        } catch (const std::system_error&) {
            // No thread: the render faults the pages in itself.
        }
    }
    SongPrefault(const SongPrefault&) = delete;
    SongPrefault& operator=(const SongPrefault&) = delete;
    ~SongPrefault() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::thread thread_;
};

bool loops_with_notes(const EngineSetup& setup) noexcept {
    const TransportCommand& start = setup.start_transport;
    if (start.kind != TransportCommand::SET_LOOP || start.second <= start.first) {
        return false;
    }
    return std::any_of(setup.tracks.begin(), setup.tracks.end(),
                       [](const TrackSetup& track) { return !track.notes.empty(); });
}

// How many frames to keep: up to 50 ms past the last sample above the silence threshold.
uint64_t trimmed_frames(const std::vector<float>& samples, uint64_t rendered,
                        double rate) noexcept {
    const auto pad = static_cast<uint64_t>(rate * TRIM_PAD_SECONDS);
    for (std::size_t k = samples.size(); k-- > 0;) {
        if (std::fabs(samples[k]) > SILENCE_THRESHOLD) {
            return std::min(rendered, base_core::saturating_add(k / 2 + 1, pad));
        }
    }
    return std::min(rendered, std::max<uint64_t>(pad, 1));
}

std::expected<OfflineAudio, OfflineRenderError>
render_whole(float requested_rate, EngineSetup setup,
             const fx_core::graph::EffectBusesDocument* buses,
             const OfflineRenderOptions& requested) {
    const OfflineRenderOptions options = requested.normalized();
    const uint64_t block = options.block_frames;
    const bool looping = loops_with_notes(setup);
    auto built = build_engine_state(requested_rate, std::move(setup));
    if (!built.has_value()) {
        std::optional<OfflineRenderError> failed = built.error().setup_error();
        base_core::check(failed.has_value(), "ordinary engine construction has no resource limit");
        return std::unexpected(std::move(*failed));
    }
    EngineState engine = std::move(*built);
    if (buses != nullptr) {
        auto installed = effects::EffectsChain::install(std::move(engine), *buses);
        if (!installed.has_value()) {
            return std::unexpected(OfflineRenderError::invalid_input(installed.error().message()));
        }
        engine = std::move(*installed);
    }
    engine.apply_command(transport_command(TransportCommand::start()));

    const double rate = engine.sample_rate;
    const uint64_t end = engine.program_end_frame;
    const uint64_t tail = base_core::saturating_add(frames_of(options.tail_seconds, rate),
                                                    longest_alignment_delay(engine));
    const uint64_t limit = frames_of(options.longest_seconds, rate);
    const uint64_t stop_bound = base_core::saturating_add(end, tail);
    const uint64_t total = looping ? limit : std::max<uint64_t>(std::min(stop_bound, limit), 1);

    OfflineAudio audio;
    audio.layout = pcm_core::layout::conversion::LayoutKind::Stereo;
    audio.planar = false;
    audio.sample_rate = base_core::round_to_u32(rate);
    uint64_t requested_bytes = 0;
    const auto allocation_failed = [&] {
        return std::unexpected(OfflineRenderError{
            OfflineRenderError::AllocationFailed{"offline render samples", requested_bytes}});
    };
    const uint64_t reserved = std::max(total, options.reserve_frames);
    if (__builtin_mul_overflow(reserved, 2 * sizeof(float), &requested_bytes)) {
        requested_bytes = std::numeric_limits<uint64_t>::max();
        return allocation_failed();
    }
    if (reserved > audio.samples.max_size() / 2) {
        return allocation_failed();
    }
    try {
        audio.samples.reserve(reserved * 2);
    } catch (const std::bad_alloc&) {
        return allocation_failed();
    }
    const SongPrefault prefault(audio.samples.data(), audio.samples.capacity());

    // Within the reservation: growing the list never reallocates.
    const auto append = [&](std::span<const float> left, std::span<const float> right) {
        const std::size_t at = audio.samples.size();
        audio.samples.resize(at + 2 * left.size());
        float* out = audio.samples.data() + at;
        for (std::size_t i = 0; i < left.size(); ++i) {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
    };

    uint64_t done = 0;
    // The whole blocks that end before the program's end (and before the bound) never ask
    // whether the engine has gone quiet: their tracks may render side by side.
    const uint64_t before_end = std::min(end, total) == 0 ? 0 : (std::min(end, total) - 1) / block;
    const uint64_t track_count = std::max<uint64_t>(engine.tracks.size(), 1);
    std::vector<float> left;
    std::vector<float> right;
    if (options.parallel_tracks && !looping && engine.tracks.size() > 1 && before_end > 0 &&
        render::tracks_render_independently(engine)) {
        // A thread for each track and this one in the arena, and threads of their own for the
        // master chain's further parts, as many as the cores left over allow: more would only
        // look for work that is not there, taking turns on the cores that do it.
        const std::size_t cores = std::min<std::size_t>(
            {base_core::usable_cpu_count(),
             static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
             tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)});
        const std::size_t arena_threads = std::min<std::size_t>(engine.tracks.size() + 1, cores);
        const uint64_t most_frames =
            arena_threads > engine.tracks.size() ? SIDE_BY_SIDE_FRAMES : PIECE_BY_PIECE_FRAMES;
        const uint64_t step_blocks = std::max<uint64_t>(
            std::min(most_frames, SIDE_BY_SIDE_FLOATS / 2 / track_count) / block, 1);
        const uint64_t step = std::min(step_blocks, before_end) * block;
        left.assign(step, 0.0f);
        right.assign(step, 0.0f);
        render::SideBySideRenderer side_by_side(engine, step);
        const std::size_t chain_threads =
            std::min<std::size_t>(cores - arena_threads, fx_core::graph::ChainCuts::MOST_PARTS - 1);
        tbb::task_arena arena(static_cast<int>(arena_threads));
        arena.execute([&] {
            while (done < before_end * block) {
                const uint64_t n = std::min(step, before_end * block - done);
                side_by_side.render(engine, std::span<float>(left).first(n),
                                    std::span<float>(right).first(n), block, chain_threads);
                append(std::span<const float>(left).first(n),
                       std::span<const float>(right).first(n));
                done += n;
            }
        });
    }

    left.assign(block, 0.0f);
    right.assign(block, 0.0f);
    while (true) {
        const uint64_t n = std::min(block, total - done);
        engine.render_offline_block(std::span<float>(left).first(n),
                                    std::span<float>(right).first(n));
        append(std::span<const float>(left).first(n), std::span<const float>(right).first(n));
        done += n;
        if (done >= total) {
            break;
        }
        if (looping || done < end) {
            continue;
        }
        if (done >= stop_bound || engine_is_quiet(engine)) {
            break;
        }
    }
    if (!looping) {
        audio.samples.resize(2 * trimmed_frames(audio.samples, done, rate));
    }
    return audio;
}

} // namespace

OfflineRenderOptions OfflineRenderOptions::normalized() const noexcept {
    OfflineRenderOptions normal;
    normal.block_frames =
        block_frames == 0 ? DEFAULT_BLOCK_FRAMES : std::min(block_frames, MAX_BLOCK_FRAMES);
    normal.tail_seconds = std::clamp(base_core::finite_or(tail_seconds, 8.0f), 0.0f, 600.0f);
    normal.longest_seconds =
        std::clamp(base_core::finite_or(longest_seconds, 600.0f), 0.1f, 36000.0f);
    normal.reserve_frames = reserve_frames;
    normal.parallel_tracks = parallel_tracks;
    return normal;
}

std::expected<OfflineAudio, OfflineRenderError>
render_offline(float sample_rate, EngineSetup setup, const OfflineRenderOptions& options) {
    return render_whole(sample_rate, std::move(setup), nullptr, options);
}

std::expected<OfflineAudio, OfflineRenderError>
render_offline_with(float sample_rate, EngineSetup setup,
                    const fx_core::graph::EffectBusesDocument& buses,
                    const OfflineRenderOptions& options) {
    return render_whole(sample_rate, std::move(setup), &buses, options);
}

} // namespace synth_core::engine
