/*
 * Turns a sample rate into the delay line lengths, byte counts and allocation counts of a plate
 * reverb. Reference lengths for 48 kHz are scaled to the clamped rate and checked against an
 * address limit before the layout's line sizes are written. The sizes are then summed in groups
 * with overflow checks, the predelay last. A length or sum that does not fit returns an error in
 * place of a layout.
 */
#include "fx_core/reverb/plate_reverb_layout.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>

namespace fx_core::reverb {

namespace {

using dsp_core::memory::StorageLayoutError;
using dsp_core::memory::StorageSize;

// 2^61 samples of 4 bytes make 2^63 bytes, so a length below this limit cannot wrap the
// multiplication in line().
constexpr uint64_t ADDRESS_LIMIT = uint64_t{1} << 61;
constexpr std::array<float, 4> MODULATION_RATES{0.00053f, 0.00089f, 0.00101f, 0.00121f};

float clamp_rate(float sample_rate) noexcept {
    // std::clamp would pass NaN through unchanged and turn infinity into a range end, so
    // non-finite rates are replaced first.
    if (!std::isfinite(sample_rate)) {
        return 48000.0f;
    }
    return std::clamp(sample_rate, 8000.0f, 384000.0f);
}

DelayLineSize line(uint64_t length) noexcept {
    return {length, 4 * length};
}

StorageSize one_array(uint64_t bytes) noexcept {
    return {bytes, bytes > 0 ? 1u : 0u};
}

} // namespace

std::expected<PlateReverbLayout, StorageLayoutError>
PlateReverbLayout::create(float sample_rate) noexcept {
    PlateReverbLayout layout;
    layout.sample_rate = clamp_rate(sample_rate);
    const double rate = static_cast<double>(layout.sample_rate);
    // Converts a length at 48 kHz to the actual rate: 100 samples become 200 at 96000. The minimum
    // of 1 keeps a short line from vanishing at low rates.
    const auto scaled = [rate](uint64_t reference) {
        const double length = static_cast<double>(reference) * rate / 48000.0;
        return std::max<uint64_t>(base_core::round_to_u64(length), 1);
    };
    const auto whole_rate = static_cast<uint64_t>(std::trunc(rate));

    // The second term is 200 ms in whole samples: 48000 * 200 / 8 = 1200000, and dividing by 125
    // gives 9600.
    layout.predelay_length = scaled(PREDELAY_REFERENCE) + (whole_rate * 200 / 8) / 125;
    layout.excursion = scaled(EXCURSION_REFERENCE);
    const uint64_t e = layout.excursion;

    std::array<uint64_t, 4> input{};
    std::array<uint64_t, 4> modulated{};
    std::array<uint64_t, 4> tank{};
    std::array<uint64_t, 2> output{};
    for (size_t i = 0; i < 4; ++i) {
        input[i] = scaled(INPUT_DIFFUSER_REFERENCE[i]);
        modulated[i] = scaled(MODULATED_LINE_REFERENCE[i]);
        tank[i] = scaled(TANK_DELAY_REFERENCE[i]);
    }
    for (size_t i = 0; i < 2; ++i) {
        output[i] = scaled(OUTPUT_DIFFUSER_REFERENCE[i]);
    }

    // Every length must stay addressable as an array of binary32 samples.
    bool addressable = layout.predelay_length < ADDRESS_LIMIT;
    for (size_t i = 0; i < 4; ++i) {
        uint64_t ring_base = 0;
        // The line built later takes modulated + excursion + 1 samples, so the sum must stay two
        // below the limit. The overflow check has to come first because it fills ring_base.
        addressable = addressable && input[i] < ADDRESS_LIMIT && tank[i] < ADDRESS_LIMIT &&
                      !__builtin_add_overflow(modulated[i], e, &ring_base) &&
                      ring_base <= ADDRESS_LIMIT - 2;
    }
    addressable = addressable && output[0] < ADDRESS_LIMIT && output[1] < ADDRESS_LIMIT;
    if (!addressable) {
        return std::unexpected(StorageLayoutError::CapacityOverflow);
    }

    for (size_t i = 0; i < 4; ++i) {
        layout.input_diffusers[i] = line(input[i]);
        layout.modulated_lines[i] = line(modulated[i] + e + 1);
        layout.tank_delays[i] = line(tank[i]);
        // Indices 0-3 hold input, 4-7 modulated, 8-11 tank and 12-13 output lengths. The modulated
        // entries leave out the excursion.
        layout.base_lengths[i] = input[i];
        layout.base_lengths[4 + i] = modulated[i];
        layout.base_lengths[8 + i] = tank[i];
        // The step shrinks as the rate grows, keeping the modulation speed per second: at 96000 it
        // is half the 48000 value.
        layout.modulation_increments[i] = (48000.0f / layout.sample_rate) * MODULATION_RATES[i];
    }
    for (size_t i = 0; i < 2; ++i) {
        layout.output_diffusers[i] = line(output[i]);
        layout.base_lengths[12 + i] = output[i];
    }
    layout.predelay = line(layout.predelay_length);

    const auto group = [](const std::array<DelayLineSize, 4>& lines) {
        return StorageSize::checked_total(one_array(lines[0].bytes), one_array(lines[1].bytes),
                                          one_array(lines[2].bytes), one_array(lines[3].bytes));
    };
    const auto input_group = group(layout.input_diffusers);
    const auto modulated_group = group(layout.modulated_lines);
    const auto tank_group = group(layout.tank_delays);
    if (!input_group || !modulated_group || !tank_group) {
        return std::unexpected(StorageLayoutError::CapacityOverflow);
    }

    // Four output diffusers, two of each length.
    StorageSize output_group;
    uint64_t output_samples = 0;
    if (__builtin_add_overflow(output[0], output[1], &output_samples) ||
        __builtin_mul_overflow(output_samples, uint64_t{8}, &output_group.bytes) ||
        output_group.bytes >= (uint64_t{1} << 63)) {
        return std::unexpected(StorageLayoutError::CapacityOverflow);
    }
    output_group.allocations = 2 * static_cast<uint64_t>((output[0] != 0) + (output[1] != 0));

    const auto without_predelay =
        StorageSize::checked_total(*input_group, *modulated_group, *tank_group, output_group);
    if (!without_predelay) {
        return std::unexpected(without_predelay.error());
    }
    const auto total =
        StorageSize::checked_total(one_array(layout.predelay.bytes), *without_predelay, {}, {});
    if (!total) {
        return std::unexpected(total.error());
    }
    layout.total = *total;
    return layout;
}

} // namespace fx_core::reverb
