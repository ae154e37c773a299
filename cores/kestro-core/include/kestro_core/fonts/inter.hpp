#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro_core/toolkit/text.hpp"

// The kit's text face: Inter, embedded as one variable font whose weights are its named
// instances.
namespace kestro_core::fonts {

// One variable-font axis setting: a four-character tag and its value.
struct FontVariation {
    std::array<char, 4> tag{};
    float value = 0.0f;
};

// The named instance of a variable font chosen for some axis settings: 1-based (0 for
// none), and whether its coordinates equal the settings on every axis the face has.
struct NamedInstance {
    uint32_t index = 0;
    bool exact = false;
    bool operator==(const NamedInstance&) const = default;
};

// The embedded Inter font (the variable font, with its named instances).
std::span<const std::byte> inter_font_bytes();

// Inter at `weight` and optical size 14, with the toolkit's default tweaks. The toolkit
// draws named instances of a variable font: the face's instance whose weight is `weight`
// (the optical-size axis is absent from this build of Inter and is passed over). A weight
// without a named instance is a broken invariant. The three faces share the one embedded
// copy of the file.
toolkit::FontData inter_font_data(float weight);

// The named instance of a variable font whose coordinates match the settings on the axes
// the face has, else the nearest. A tag that is not four printable ASCII characters is a
// broken invariant.
NamedInstance named_instance_for(std::span<const std::byte> bytes, uint32_t face,
                                 std::span<const FontVariation> settings);

} // namespace kestro_core::fonts
