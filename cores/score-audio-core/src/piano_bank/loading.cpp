/*
 * Builds a playable bank from a manifest's program in three stages: its regions are filtered and
 * sorted, the distinct samples they name are checked and their attack prefixes decoded, and each
 * region is turned into a layer, release, resonance or pedal entry. Regions name samples by path
 * while the bank refers to assets by index; the AssetMap filled during loading joins the two, so
 * assets and map have to come from the same load. Each stage stops at its first failure and hands
 * back a BankError text. The number parsers at the top serve the region opcodes, whose values are
 * kept as text.
 */
#include "score_audio_core/piano_bank/loading.hpp"

#include "synth_core/voices/instruments/piano_bank/auxiliary_banks.hpp"
#include "synth_core/voices/instruments/piano_streaming/prefix.hpp"

#include "base_core/cpus.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace score_audio_core::piano_bank {
namespace {

namespace piano = synth_core::instruments::piano;
namespace streaming = synth_core::instruments::piano_streaming;
using synth_core::engine::OfflineRenderError;

std::unexpected<BankError> refused(std::string text) {
    return std::unexpected(BankError{std::move(text)});
}

// The most threads that decode a bank's attack prefixes side by side.
constexpr std::size_t MAX_DECODE_THREADS = 8;

std::string system_text(int error) {
    return std::generic_category().message(error);
}

bool ascii_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The magnitude of a decimal number that std::from_chars found out of range: overflow when
// its first significant digit stands left of the point, underflow otherwise.
float out_of_range_value(std::string_view digits) noexcept {
    const size_t exponent_at = digits.find_first_of("eE");
    const std::string_view mantissa = digits.substr(0, exponent_at);
    int64_t exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view text = digits.substr(exponent_at + 1);
        const bool negative = !text.empty() && text.front() == '-';
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            text.remove_prefix(1);
        }
        for (const char c : text) {
            // The cap keeps a very long exponent from overflowing: 2^40 times 10 plus 9 still fits
            // in 64 bits, and a capped exponent is already far beyond the binary32 range.
            exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
        }
        exponent = negative ? -exponent : exponent;
    }
    // Without a point, find gives npos and the minimum places the point just after the last digit.
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_of("123456789");
    // A mantissa of zeros only is zero whatever its exponent.
    if (first == std::string_view::npos) {
        return 0.0f;
    }
    // The first significant digit's place: 1 for the units, 0 for tenths, and so on.
    const int64_t place = first < point ? static_cast<int64_t>(point - first)
                                        : -static_cast<int64_t>(first - point - 1);
    // Only the sign of the sum matters, because an out-of-range value lies far from 1 on either
    // side. "1e39" has place 1 and gives 40, so infinity; "0.001e-50" has place -2 and gives -52,
    // so zero.
    return place + exponent > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
}

// A binary32 number: an optional sign, then digits with an optional fraction and exponent,
// or "inf", "infinity" or "nan" in any case. Nothing may come around it.
std::expected<float, std::string> parse_binary32(std::string_view text) {
    std::string_view rest = text;
    bool negative = false;
    // The sign is taken off here because std::from_chars accepts no leading "+"; it is put back on
    // the result at the end, which also gives "-inf" and -0.
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return std::unexpected(std::string("cannot parse float from empty string"));
    }
    const auto lower = [](std::string_view word) {
        std::string out(word);
        std::transform(out.begin(), out.end(), out.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
        return out;
    };
    const std::string word = lower(rest);
    float value = 0.0f;
    if (word == "inf" || word == "infinity") {
        value = std::numeric_limits<float>::infinity();
    } else if (word == "nan") {
        value = std::numeric_limits<float>::quiet_NaN();
    } else {
        // The form is checked by hand first, since std::from_chars would stop quietly before a
        // malformed tail. "5." and ".5" pass with one digit each, "." fails for having none, and
        // "1e" fails for lacking exponent digits.
        size_t i = 0;
        size_t digits = 0;
        while (i < rest.size() && ascii_digit(rest[i])) {
            ++i, ++digits;
        }
        if (i < rest.size() && rest[i] == '.') {
            ++i;
            while (i < rest.size() && ascii_digit(rest[i])) {
                ++i, ++digits;
            }
        }
        bool valid = digits > 0;
        if (valid && i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
            ++i;
            if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
                ++i;
            }
            size_t exponent_digits = 0;
            while (i < rest.size() && ascii_digit(rest[i])) {
                ++i, ++exponent_digits;
            }
            valid = exponent_digits > 0;
        }
        if (!valid || i != rest.size()) {
            return std::unexpected(std::string("invalid float literal"));
        }
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value,
                                                  std::chars_format::general);
        // std::from_chars leaves the value untouched when it is out of range, so infinity or zero
        // is worked out from the text. Infinity is then refused by the range check in
        // region_opcode_number, while an underflow goes on as zero.
        if (error == std::errc::result_out_of_range) {
            value = out_of_range_value(rest);
        } else if (error != std::errc{} || end != rest.data() + rest.size()) {
            return std::unexpected(std::string("invalid float literal"));
        }
    }
    return negative ? -value : value;
}

// The shortest text that reads back to the same binary32 value; "inf" and "NaN".
std::string number_text(float value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // The shortest form of a binary32 number takes far fewer than 64 characters, so the conversion
    // cannot run out of room and its error code is not looked at.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string region_name(const RegionDescriptor& region) {
    return std::to_string(region.index);
}

std::string to_text(const std::filesystem::path& path) {
    return path.string();
}

} // namespace

StreamedPianoConfig bank_streaming_config() noexcept {
    StreamedPianoConfig config;
    config.max_voices = 64;
    config.decoder_workers = 1;
    config.tail_ring_frames_per_voice = 16384;
    config.command_capacity = 1024;
    config.max_resident_bytes = 134217728;
    return config;
}

std::expected<std::filesystem::path, BankError> join_inside(const std::filesystem::path& base,
                                                            std::string_view relative) {
    const auto unsafe = [&] { return refused("unsafe relative path: " + std::string(relative)); };
    // The empty test has to come first, because front() on an empty view is undefined.
    if (relative.empty() || relative.find('\\') != std::string_view::npos ||
        relative.find('\0') != std::string_view::npos || relative.front() == '/') {
        return unsafe();
    }
    std::vector<std::string_view> components;
    size_t start = 0;
    // The bound includes the size itself, so a trailing "/" yields one last empty component, which
    // is dropped. "a//./b" is cut into "a", "", "." and "b", and leaves "a" and "b".
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view component = relative.substr(start, end - start);
        if (component == "..") {
            return unsafe();
        }
        if (component == "." && start == 0) {
            return unsafe();
        }
        // Runs of "/" and "." components inside the path collapse.
        if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    if (components.empty()) {
        return unsafe();
    }
    // The path grows by one name at a time and lstat looks at each entry itself, so a link in the
    // middle is found and not just one at the end. The base is not examined here; load_bank_folder
    // checks it with check_real_directory beforehand.
    std::filesystem::path path = base;
    struct stat entry {};
    for (const std::string_view component : components) {
        path /= component;
        if (::lstat(path.c_str(), &entry) != 0) {
            return refused(system_text(errno));
        }
        if (S_ISLNK(entry.st_mode)) {
            return refused("symlink disallowed: " + to_text(path));
        }
    }
    if (::stat(path.c_str(), &entry) != 0) {
        return refused(system_text(errno));
    }
    // Only a regular file: a directory, and also a pipe or a device, which would block or
    // never end when read.
    if (!S_ISREG(entry.st_mode)) {
        return refused("not a regular file: " + to_text(path));
    }
    return path;
}

std::expected<void, BankError> check_real_directory(const std::filesystem::path& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        return refused(system_text(errno));
    }
    // lstat describes the link and not its target, so a link to a directory is refused too.
    if (!S_ISDIR(entry.st_mode) || S_ISLNK(entry.st_mode)) {
        return refused("not a real directory: " + to_text(path));
    }
    return {};
}

std::vector<RegionDescriptor> default_program_regions(const BankManifest& manifest,
                                                      const ProgramDescriptor& program) {
    std::vector<RegionDescriptor> regions;
    for (const RegionDescriptor& region : manifest.regions) {
        // Both texts have to match: a region of the same program id but another document is left
        // out.
        if (region.program == program.id && region.document == program.document) {
            regions.push_back(region);
        }
    }
    // Regions sharing an index keep their manifest order, which fixes the order of the layers
    // built from them.
    std::stable_sort(
        regions.begin(), regions.end(),
        [](const RegionDescriptor& a, const RegionDescriptor& b) { return a.index < b.index; });
    return regions;
}

FileTable bank_file_table(std::span<const FileDescriptor> files) {
    FileTable table;
    for (const FileDescriptor& file : files) {
        // Replacing the entry is what makes the last of several files with one path win; emplace
        // would keep the first.
        table.insert_or_assign(file.path, file);
    }
    return table;
}

std::expected<PianoAsset, OfflineRenderError>
prepare_bank_asset(const std::string& path, const AssetMetadata& metadata,
                   dsp_core::memory::Shared<synth_core::instrument::SampleData> prefix) {
    if (path.empty()) {
        return std::unexpected(
            OfflineRenderError::invalid_input("streamed piano asset path is empty"));
    }
    if (auto checked = streaming::check_asset(metadata); !checked) {
        return std::unexpected(checked.error());
    }
    // A null prefix counts as rate 0 with 0 frames, so it is refused here as a rate mismatch
    // whenever the metadata declares a rate other than 0.
    const uint32_t prefix_rate = prefix.is_null() ? 0 : prefix->sample_rate;
    if (prefix_rate != metadata.sample_rate) {
        return std::unexpected(OfflineRenderError::invalid_input(
            "attack prefix rate " + std::to_string(prefix_rate) +
            " does not match asset metadata rate " + std::to_string(metadata.sample_rate)));
    }
    const uint64_t prefix_frames = prefix.is_null() ? 0 : prefix->frames();
    // An equal count is allowed: a short sample may lie wholly within its prefix.
    if (prefix_frames > metadata.total_frames) {
        return std::unexpected(OfflineRenderError::invalid_input(
            "attack prefix has " + std::to_string(prefix_frames) +
            " frames but asset metadata declares " + std::to_string(metadata.total_frames) +
            " total frames"));
    }
    return PianoAsset{std::make_shared<const std::string>(path), std::move(prefix), metadata};
}

std::expected<LoadedAssets, BankError> load_bank_assets(const std::filesystem::path& samples_folder,
                                                        std::span<const std::string> sample_list,
                                                        const FileTable& file_table) {
    // The files are checked one after another up to the first that fails; the prefixes of
    // those before it are decoded side by side, and the first failure in the list's order is
    // the one reported.
    struct Decode {
        // Already resolved and checked by join_inside, so the decoding threads need no further
        // look at the manifest.
        std::filesystem::path path;
        AssetMetadata metadata;
        // The length of the attack prefix at the declared rate, not the length of the file; the
        // latter is in the metadata.
        uint64_t frames = 0;
    };
    std::vector<Decode> decodes;
    decodes.reserve(sample_list.size());
    std::optional<BankError> check_failure;
    // Covers what can be told without decoding, from table lookup through path and size to prefix
    // length. Later steps rely on earlier ones: the size is read from the resolved path, and the
    // declared values come from the table entry.
    const auto check = [&](const std::string& sample) -> std::expected<Decode, BankError> {
        const auto file = file_table.find(sample);
        if (file == file_table.end()) {
            return refused("missing file metadata for " + sample);
        }
        auto path = join_inside(samples_folder, sample);
        if (!path) {
            return std::unexpected(std::move(path.error()));
        }
        struct stat entry {};
        if (::stat(path->c_str(), &entry) != 0) {
            return refused("cannot stat " + sample + ": " + system_text(errno));
        }
        // The size on disk has to equal the declared one exactly, so a truncated or replaced file
        // of another length is refused before decoding starts.
        if (static_cast<uint64_t>(entry.st_size) != file->second.bytes) {
            return refused("size mismatch for " + sample);
        }
        const AssetMetadata metadata{file->second.frames, file->second.sample_rate,
                                     file->second.channels};
        const auto frames = streaming::attack_prefix_frames(metadata.sample_rate);
        if (!frames) {
            return refused("invalid attack rate: " + frames.error().message());
        }
        return Decode{std::move(*path), metadata, *frames};
    };
    for (const std::string& sample : sample_list) {
        auto checked = check(sample);
        if (!checked) {
            check_failure = std::move(checked.error());
            // Stopping here keeps decodes[i] matched to sample_list[i], which the assembly below
            // relies on. The failure is held back because a sample earlier in the list may still
            // fail to decode.
            break;
        }
        decodes.push_back(std::move(*checked));
    }

    using Prefix = dsp_core::memory::Shared<synth_core::instrument::SampleData>;
    // The slots start empty and the vector is never resized while threads run. Each index is
    // handed to one thread only, so the results are written without a lock.
    std::vector<std::optional<std::expected<Prefix, OfflineRenderError>>> prefixes(decodes.size());
    // Each thread takes the next prefix not yet taken; a helper's exception reaches this
    // thread through its future, after every other helper has ended.
    std::atomic<std::size_t> next{0};
    const auto decode_some = [&] {
        for (std::size_t i = next.fetch_add(1); i < decodes.size(); i = next.fetch_add(1)) {
            const Decode& decode = decodes[i];
            // One frame more than the prefix is allowed for, at 8 bytes a frame: 48000 frames give
            // 48001 and 384008 bytes. A product that would overflow becomes the largest value
            // instead of wrapping to a small one.
            const uint64_t guarded = decode.frames + 1;
            const uint64_t bytes = guarded > std::numeric_limits<uint64_t>::max() / 8
                                       ? std::numeric_limits<uint64_t>::max()
                                       : guarded * 8;
            prefixes[i] = streaming::prefix::load_attack_prefix(
                decode.path.string(), decode.metadata, decode.frames, guarded, bytes);
        }
    };
    // One CPU is left to the rest of the program: the bank loads while the window starts.
    const std::size_t cpus = base_core::usable_cpu_count();
    // The count includes the calling thread. With 12 usable CPUs and 100 samples it is the least
    // of 11, 8 and 100, so 7 helpers are started; with one CPU, or no samples, none are.
    const std::size_t threads =
        std::min<std::size_t>({cpus > 1 ? cpus - 1 : 1, MAX_DECODE_THREADS, decodes.size()});
    // Declared after the counter and the slots the helpers use, so it is destroyed before them. A
    // future from std::async waits for its task on destruction, which keeps those locals alive
    // when an exception leaves the function early.
    std::vector<std::future<void>> helpers;
    helpers.reserve(threads);
    for (std::size_t k = 1; k < threads; ++k) {
        try {
            helpers.push_back(std::async(std::launch::async, decode_some));
        } catch (const std::system_error&) {
            break; // no thread to spare: fewer decode side by side
        }
    }
    // The calling thread takes work as well, so every prefix gets decoded even when no helper
    // could be started.
    decode_some();
    for (std::future<void>& helper : helpers) {
        // Waiting for each helper also makes its written slots visible to this thread before they
        // are read below.
        helper.get();
    }

    LoadedAssets loaded;
    // Results are taken in list order and not in the order they finished, so the reported failure
    // and the asset indices do not depend on thread timing.
    for (std::size_t i = 0; i < decodes.size(); ++i) {
        const std::string& sample = sample_list[i];
        auto& prefix = *prefixes[i];
        if (!prefix) {
            return refused("decode " + sample + ": " + prefix.error().message());
        }
        auto asset =
            prepare_bank_asset(decodes[i].path.string(), decodes[i].metadata, std::move(*prefix));
        if (!asset) {
            return refused("prepare " + sample + ": " + asset.error().message());
        }
        // The index is read before the asset is appended, so it is the position the asset is about
        // to take: the first sample maps to 0.
        loaded.asset_map.emplace(sample, loaded.assets.size());
        loaded.assets.push_back(std::move(*asset));
    }
    // Reached only when every sample before the failing one was decoded and prepared, which makes
    // the held failure the first in the list.
    if (check_failure) {
        return std::unexpected(std::move(*check_failure));
    }
    return loaded;
}

std::expected<float, BankError> region_opcode_number(const RegionDescriptor& region,
                                                     std::string_view name, float fallback,
                                                     float min, float max) {
    const auto found = region.opcodes.find(std::string(name));
    if (found == region.opcodes.end()) {
        // The fallback is returned as given, without the range check below.
        return fallback;
    }
    const auto value = parse_binary32(found->second);
    if (!value) {
        return refused("region " + region_name(region) + " " + std::string(name) + ": " +
                       value.error());
    }
    // The finite test is needed for NaN, which compares false with both bounds and would otherwise
    // pass.
    if (!std::isfinite(*value) || *value < min || *value > max) {
        // With region 12, a volume of "7" and the range -144 to 6 this reads "region 12 volume=7
        // out of -144..=6".
        return refused("region " + region_name(region) + " " + std::string(name) + "=" +
                       number_text(*value) + " out of " + number_text(min) +
                       "..=" + number_text(max));
    }
    return *value;
}

std::expected<int16_t, BankError> region_opcode_integer(const RegionDescriptor& region,
                                                        std::string_view name) {
    const auto found = region.opcodes.find(std::string(name));
    if (found == region.opcodes.end()) {
        return refused("region " + region_name(region) + " missing " + std::string(name));
    }
    const auto parse_failure = [&](const char* description) {
        return refused("region " + region_name(region) + " " + std::string(name) + ": " +
                       description);
    };
    std::string_view text = found->second;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return parse_failure("cannot parse integer from empty string");
    }
    int32_t value = 0;
    for (const char c : text) {
        if (!ascii_digit(c)) {
            return parse_failure("invalid digit found in string");
        }
        value = value * 10 + (c - '0');
        // 32768 is let through for now because -32768 is valid. Testing after each digit keeps the
        // value small: the largest step is 32768 times 10 plus 9, well within 32 bits.
        if (value > 32768) {
            return parse_failure(negative ? "number too small to fit in target type"
                                          : "number too large to fit in target type");
        }
    }
    value = negative ? -value : value;
    // Only an unsigned or "+" 32768 can still be too large here, since the loop has refused
    // everything above it.
    if (value > 32767) {
        return parse_failure("number too large to fit in target type");
    }
    return static_cast<int16_t>(value);
}

std::expected<PianoRegion, BankError> release_region_settings(const RegionDescriptor& region,
                                                              uint64_t asset) {
    if (!region.key_range) {
        return refused("missing key range on " + region_name(region));
    }
    // The key range is tested first because the root is read from it without a further check.
    PianoRegion settings = PianoRegion::make(asset, region.key_range->root);
    settings.key_low = region.key_range->low;
    settings.key_high = region.key_range->high;
    settings.velocity_low = region.velocity.low;
    settings.velocity_high = region.velocity.high;
    struct Opcode {
        std::string_view name;
        float fallback, min, max;
        // The member of PianoRegion that receives the value, so one loop serves all five opcodes.
        float PianoRegion::*field;
    };
    // The order of the rows decides which error is reported when several opcodes are bad, and an
    // opcode outside the table is ignored.
    static constexpr Opcode OPCODES[] = {
        {"tune", 0.0f, -100.0f, 100.0f, &PianoRegion::tune},
        {"pitch_keytrack", 100.0f, -1200.0f, 1200.0f, &PianoRegion::pitch_keytrack},
        {"volume", 0.0f, -144.0f, 6.0f, &PianoRegion::volume},
        {"amp_veltrack", 100.0f, -100.0f, 100.0f, &PianoRegion::amp_veltrack},
        {"rt_decay", 0.0f, 0.0f, 200.0f, &PianoRegion::rt_decay},
    };
    for (const Opcode& opcode : OPCODES) {
        const auto value =
            region_opcode_number(region, opcode.name, opcode.fallback, opcode.min, opcode.max);
        if (!value) {
            return std::unexpected(value.error());
        }
        settings.*opcode.field = *value;
    }
    return settings;
}

std::expected<StreamedPianoBank, BankError>
build_streamed_bank(std::vector<PianoAsset> assets, std::span<const RegionDescriptor> regions,
                    const AssetMap& asset_map) {
    std::vector<piano::PianoLayer> sustain;
    std::vector<PianoRegion> release;
    std::vector<PianoRegion> resonance;
    std::vector<piano::PedalSample> pedal_down;
    std::vector<piano::PedalSample> pedal_up;
    for (const RegionDescriptor& region : regions) {
        // A single unmapped sample fails the whole bank; no region is skipped.
        const auto mapped = asset_map.find(region.sample);
        if (mapped == asset_map.end()) {
            return refused("unmapped sample " + region.sample);
        }
        const uint64_t asset = mapped->second;
        if (region.category == "sustain") {
            if (!region.key_range) {
                return refused("missing key range on " + region_name(region));
            }
            const auto tune = region_opcode_number(region, "tune", 0.0f, -100.0f, 100.0f);
            if (!tune) {
                return std::unexpected(tune.error());
            }
            const auto volume = region_opcode_number(region, "volume", 0.0f, -144.0f, 6.0f);
            if (!volume) {
                return std::unexpected(volume.error());
            }
            const auto veltrack =
                region_opcode_number(region, "amp_veltrack", 100.0f, -100.0f, 100.0f);
            if (!veltrack) {
                return std::unexpected(veltrack.error());
            }
            piano::PianoLayer layer;
            layer.asset = asset;
            layer.tune = *tune;
            // The volume is in decibels and the layer wants a linear factor: 0 gives 1, -20 gives
            // 0.1 and the upper bound 6 gives about 2. Release, resonance and pedal entries keep
            // their decibels instead.
            layer.gain = std::pow(10.0f, *volume / 20.0f);
            layer.amp_veltrack = *veltrack;
            layer.root = region.key_range->root;
            layer.key_low = region.key_range->low;
            layer.key_high = region.key_range->high;
            layer.velocity_low = region.velocity.low;
            layer.velocity_high = region.velocity.high;
            sustain.push_back(layer);
        } else if (region.category == "release" || region.category == "resonance") {
            // Both categories share one set of opcodes and ranges and differ only in the list they
            // join, where they stay in region order.
            auto settings = release_region_settings(region, asset);
            if (!settings) {
                return std::unexpected(settings.error());
            }
            (region.category == "release" ? release : resonance).push_back(*settings);
        } else if (region.category == "pedal") {
            // Unlike the other opcodes this one has no fallback, since without it the sample could
            // not be assigned to either pedal direction.
            const auto cc64 = region_opcode_integer(region, "on_locc64");
            if (!cc64) {
                return std::unexpected(cc64.error());
            }
            // Just two values are accepted: 126 puts the sample in the pedal-down list and 0 in
            // the pedal-up list. The choice below relies on this, as it treats everything but 126
            // as up.
            if (*cc64 != 126 && *cc64 != 0) {
                return refused("unsupported pedal cc64 " + std::to_string(*cc64));
            }
            const auto volume = region_opcode_number(region, "volume", 0.0f, -144.0f, 6.0f);
            if (!volume) {
                return std::unexpected(volume.error());
            }
            (*cc64 == 126 ? pedal_down : pedal_up).push_back(piano::PedalSample{asset, *volume});
        } else {
            return refused("unsupported region category " + region.category);
        }
    }
    // The auxiliary banks are built first because the streamed bank takes them over. The lists are
    // moved and must not be used afterwards.
    auto auxiliary = piano::AuxiliaryBanks::create(
        std::move(release), std::move(resonance), std::move(pedal_down), std::move(pedal_up),
        piano::AuxiliaryVoiceCounts{RELEASE_VOICES, RESONANCE_VOICES, PEDAL_VOICES});
    if (!auxiliary) {
        return refused("cannot build auxiliaries: " + auxiliary.error().message());
    }
    // Takes over the assets in the order they were loaded, which is the order the indices in
    // layers, regions and pedal samples refer to.
    auto bank = StreamedPianoBank::create(std::move(assets), std::move(sustain),
                                          std::move(*auxiliary), bank_streaming_config());
    if (!bank) {
        return refused("cannot build streamed bank: " + bank.error().message());
    }
    return std::move(*bank);
}

std::expected<StreamedPianoBank, BankError>
load_program_bank(const BankManifest& manifest, const ProgramDescriptor& program,
                  const std::filesystem::path& samples_folder) {
    const std::vector<RegionDescriptor> regions = default_program_regions(manifest, program);
    const FileTable file_table = bank_file_table(manifest.files);
    // A set, so that a sample used by several regions is decoded and held once. It also sorts the
    // paths: regions naming "b", "a", "b" give the list "a", "b" with the indices 0 and 1.
    std::set<std::string> samples;
    for (const RegionDescriptor& region : regions) {
        samples.insert(region.sample);
    }
    const std::vector<std::string> sample_list(samples.begin(), samples.end());
    auto loaded = load_bank_assets(samples_folder, sample_list, file_table);
    if (!loaded) {
        return std::unexpected(std::move(loaded.error()));
    }
    // Only the assets are moved out; the map stays intact in the loaded result and is read while
    // the regions are translated.
    return build_streamed_bank(std::move(loaded->assets), regions, loaded->asset_map);
}

} // namespace score_audio_core::piano_bank
