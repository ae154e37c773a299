/*
 * Derives 64-bit ids by hashing a text or number salt together with the parent id's value, so the
 * same chain of salts leads to the same id each time. A chain starts at Id::root with parent 0,
 * and each further step feeds the previous value back in.
 */
#include "kestro_core/toolkit/id.hpp"

namespace kestro_core::toolkit {

namespace {

constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001b3ull;

uint64_t fnv_byte(uint64_t h, uint8_t byte) {
    return (h ^ byte) * FNV_PRIME;
}

// A strong final mix so that nearby inputs spread over all 64 bits.
uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

uint64_t hash_text(uint64_t parent, std::string_view salt) {
    uint64_t h = fnv_byte(FNV_OFFSET ^ mix(parent), 's');
    for (char c : salt) {
        h = fnv_byte(h, static_cast<uint8_t>(c));
    }
    // The length ends the text so that ("ab", "c") and ("a", "bc") differ.
    for (int i = 0; i < 8; ++i) {
        h = fnv_byte(h, static_cast<uint8_t>(salt.size() >> (8 * i)));
    }
    const uint64_t v = mix(h);
    return v == 0 ? 1 : v;
}

uint64_t hash_number(uint64_t parent, uint64_t salt) {
    // The lead byte 'n', against 's' for text, keeps a number from hashing the same bytes as a
    // text salt.
    uint64_t h = fnv_byte(FNV_OFFSET ^ mix(parent), 'n');
    for (int i = 0; i < 8; ++i) {
        h = fnv_byte(h, static_cast<uint8_t>(salt >> (8 * i)));
    }
    const uint64_t v = mix(h);
    // 0 stays reserved as the parent of roots: with it as an id, its children would equal root ids
    // of the same salt.
    return v == 0 ? 1 : v;
}

} // namespace

Id Id::root(std::string_view salt) {
    return Id(hash_text(0, salt));
}

Id Id::with(std::string_view salt) const {
    return Id(hash_text(value_, salt));
}

Id Id::with_number(uint64_t salt) const {
    return Id(hash_number(value_, salt));
}

LayerId LayerId::background() {
    return {Order::Background, Id::root("background")};
}

} // namespace kestro_core::toolkit
