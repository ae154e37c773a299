#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

// Identities of widgets, areas and memory entries.
namespace kestro_core::toolkit {

// A 64-bit identity made from a parent Id and a salt. The hash is fixed, so an Id made
// from the same parent and salt is the same in every context and in every run (it can
// key persisted state). Text and number salts never collide with each other by design
// of the hash input (each kind is tagged).
class Id {
public:
    constexpr Id() = default;
    static constexpr Id from_value(uint64_t value) { return Id(value); }
    // An Id with no parent.
    static Id root(std::string_view salt);
    // The child Id of this one and a text salt.
    Id with(std::string_view salt) const;
    // The child Id of this one and a number salt.
    Id with_number(uint64_t salt) const;
    // Child Id of a text salt and a number, as one pair: ("dorvel-window-control", 2).
    Id with_pair(std::string_view salt, uint64_t number) const {
        return with(salt).with_number(number);
    }

    constexpr uint64_t value() const { return value_; }
    constexpr bool is_null() const { return value_ == 0; }
    constexpr bool operator==(const Id&) const = default;
    constexpr auto operator<=>(const Id&) const = default;

private:
    constexpr explicit Id(uint64_t value) : value_(value) {}
    uint64_t value_ = 0;
};

// Where a layer sits: background under middle under foreground under tooltips.
enum class Order : uint8_t { Background = 0, Middle = 1, Foreground = 2, Tooltip = 3, Debug = 4 };

// One painted layer: its order and its Id. Within an order, layers are stacked by when
// they first appeared and by `Context::move_to_top`.
struct LayerId {
    Order order = Order::Background;
    Id id;

    static LayerId background();
    constexpr bool operator==(const LayerId&) const = default;
};

} // namespace kestro_core::toolkit

template <> struct std::hash<kestro_core::toolkit::Id> {
    size_t operator()(kestro_core::toolkit::Id id) const noexcept { return id.value(); }
};

template <> struct std::hash<kestro_core::toolkit::LayerId> {
    size_t operator()(const kestro_core::toolkit::LayerId& l) const noexcept {
        return l.id.value() ^ (static_cast<size_t>(l.order) << 61);
    }
};
