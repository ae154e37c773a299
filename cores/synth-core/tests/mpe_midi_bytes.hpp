#pragma once

// Raw MIDI channel messages as the MPE receiver takes them: status, channel and data bytes
// packed as kind | channel << 8 | first << 16 | second << 24 (a pitch bend's 14-bit value
// from bit 16). Test support only: the program itself never reads MIDI bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mpe_test {

// The channel messages of `bytes` in order (no running status, no system messages); none
// when a byte is out of place or a message is cut short.
inline std::optional<std::vector<uint32_t>> pack_midi(std::span<const uint8_t> bytes) {
    std::vector<uint32_t> messages;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t status = bytes[i];
        if (status < 0x80 || status >= 0xF0) {
            return std::nullopt;
        }
        const uint32_t kind = (status >> 4) - 8;
        const std::size_t data = kind == 4 || kind == 5 ? 1 : 2;
        if (i + data >= bytes.size()) {
            return std::nullopt;
        }
        uint32_t values[2] = {0, 0};
        for (std::size_t d = 0; d < data; ++d) {
            const uint8_t byte = bytes[i + 1 + d];
            if (byte > 127) {
                return std::nullopt;
            }
            values[d] = byte;
        }
        const uint32_t channel = status & 0x0F;
        const uint32_t payload =
            kind == 6 ? (values[0] | values[1] << 7) << 16 : values[0] << 16 | values[1] << 24;
        messages.push_back(kind | channel << 8 | payload);
        i += 1 + data;
    }
    return messages;
}

} // namespace mpe_test
