#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/theme.hpp"

namespace kestro_core::toolkit {
class Context;
}

// The inline notification's record and the measurements its layouts follow.
namespace kestro_core::components::notification {

struct NotificationSpec {
    std::optional<std::string> action_label;
    // The main text.
    std::string title;
    // The detail text (may be empty).
    std::string body;
    // The dismiss button's hover text.
    std::string dismiss_label;
    uint64_t id_salt = 0;
    // None: the tone's default icon.
    icons::Icon icon = icons::Icon::None;
    theme::Tone tone = theme::Tone::Neutral;
    bool dismissible = true;
};

struct NotificationMetrics {
    float width = 0.0f;
    float gap = 10.0f;
    float icon_size = 20.0f;
    // 30 when dismissible, else 0.
    float dismiss_width = 0.0f;
    // 0 without an action, else the label's width at 12 px + 22, at least 76.
    float action_width = 0.0f;
    // No action, or the text column keeps at least 170 px beside it.
    bool action_inline = true;
    // The icon sits beside the text (else the stacked layout).
    bool wide = false;
    bool operator==(const NotificationMetrics&) const = default;
};

NotificationMetrics compute_metrics(toolkit::Context& ctx, float width,
                                    const NotificationSpec& spec);

} // namespace kestro_core::components::notification
