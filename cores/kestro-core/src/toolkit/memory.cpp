/*
 * Keeps persisted texts by id value, tracks whether they changed since loading, and converts the
 * whole map to and from a line-based text form. Flags are stored as the texts "1" and "0" and so
 * share ids, change tracking and encoding with ordinary texts. Encoding and decoding are free
 * functions on a plain map, and load_persisted takes such a map as the new state.
 */
#include "kestro_core/toolkit/memory.hpp"

#include <charconv>

namespace kestro_core::toolkit {

namespace {

// At 14 characters this line is below the decoder's 17-character minimum, so it is skipped there
// like any line that is no entry.
constexpr std::string_view HEADER = "kestro-state 1";

} // namespace

void KitMemory::set_persisted_text(Id id, std::string text) {
    auto [it, inserted] = persisted_.try_emplace(id.value(), text);
    if (!inserted) {
        // Storing an equal text leaves dirty_ alone, so setting the same value every frame does
        // not count as a change.
        if (it->second == text) {
            return;
        }
        it->second = std::move(text);
    }
    dirty_ = true;
}

std::optional<std::string> KitMemory::persisted_text(Id id) const {
    auto it = persisted_.find(id.value());
    if (it == persisted_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void KitMemory::set_persisted_flag(Id id, bool flag) {
    set_persisted_text(id, flag ? "1" : "0");
}

// A missing entry compares equal to neither text, so it gives nullopt, as does a stored text other
// than "1" or "0".
std::optional<bool> KitMemory::persisted_flag(Id id) const {
    const auto text = persisted_text(id);
    if (text == "1") {
        return true;
    }
    if (text == "0") {
        return false;
    }
    return std::nullopt;
}

void KitMemory::remove_persisted_text(Id id) {
    if (persisted_.erase(id.value()) > 0) {
        dirty_ = true;
    }
}

void KitMemory::load_persisted(std::map<uint64_t, std::string> texts) {
    persisted_ = std::move(texts);
    dirty_ = false;
}

std::string encode_persisted_state(const std::map<uint64_t, std::string>& texts) {
    std::string out(HEADER);
    out += '\n';
    for (const auto& [id, text] : texts) {
        char hex[16];
        for (int i = 0; i < 16; ++i) {
            // The highest four bits come first and leading zeros stay: id 0x2a becomes
            // 000000000000002a. The fixed width puts the tab at index 16, where the decoder looks
            // for it.
            hex[i] = "0123456789abcdef"[(id >> (60 - 4 * i)) & 0xf];
        }
        out.append(hex, 16);
        out += '\t';
        for (char c : text) {
            // Line feeds must be escaped because the decoder splits on raw ones before it reads
            // any escapes.
            switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
            }
        }
        out += '\n';
    }
    return out;
}

// A malformed line is dropped by itself and the rest still load. If an id occurs twice, the later
// valid line wins.
std::map<uint64_t, std::string> decode_persisted_state(std::string_view text) {
    std::map<uint64_t, std::string> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.size() < 17 || line[16] != '\t') {
            continue;
        }
        uint64_t id = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + 16, id, 16);
        // from_chars stops quietly at the first non-hex character, so the end pointer has to be
        // checked as well, or "12zz" and so on would load as id 0x12.
        if (ec != std::errc() || ptr != line.data() + 16) {
            continue;
        }
        std::string value;
        bool ok = true;
        for (std::size_t i = 17; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\') {
                if (i + 1 >= line.size()) {
                    ok = false;
                    break;
                }
                switch (line[++i]) {
                case '\\':
                    c = '\\';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                default:
                    ok = false;
                }
            }
            value += c;
        }
        if (ok) {
            out[id] = std::move(value);
        }
    }
    return out;
}

} // namespace kestro_core::toolkit
