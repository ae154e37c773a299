#include "kestro_core/components/select/popup.hpp"

#include <algorithm>

#include "kestro_core/text/case.hpp"
#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::select {

std::string needle(std::string_view search) {
    return text::to_lower(text::trim_white_space(search));
}

bool option_matches(std::string_view needle, const SelectOption& option) {
    if (needle.empty()) {
        return true;
    }
    if (text::to_lower(option.label).find(needle) != std::string::npos) {
        return true;
    }
    return option.secondary && text::to_lower(*option.secondary).find(needle) != std::string::npos;
}

std::vector<OptionMatch> matching_options(std::span<const SelectOption> options,
                                          std::string_view needle) {
    std::vector<OptionMatch> out;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (option_matches(needle, options[i])) {
            out.push_back({i, &options[i]});
        }
    }
    return out;
}

std::optional<int> read_arrow_step(toolkit::Context& ctx) {
    if (ctx.consume_key(toolkit::Key::ArrowDown) > 0) {
        return 1;
    }
    if (ctx.consume_key(toolkit::Key::ArrowUp) > 0) {
        return -1;
    }
    return std::nullopt;
}

bool step_selection(toolkit::Context& ctx, std::span<const OptionMatch> matches,
                    std::optional<std::size_t>& chosen) {
    std::vector<std::size_t> enabled;
    for (const OptionMatch& m : matches) {
        if (m.option != nullptr && m.option->enabled) {
            enabled.push_back(m.index);
        }
    }
    if (enabled.empty()) {
        return false;
    }
    const std::optional<int> step = read_arrow_step(ctx);
    if (!step) {
        return false;
    }
    const std::optional<std::size_t> before = chosen;
    const auto at = chosen ? std::find(enabled.begin(), enabled.end(), *chosen) : enabled.end();
    if (at == enabled.end()) {
        chosen = *step > 0 ? enabled.front() : enabled.back();
    } else {
        const auto n = static_cast<std::ptrdiff_t>(enabled.size());
        const std::ptrdiff_t i = at - enabled.begin();
        chosen = enabled[static_cast<std::size_t>(((i + *step) % n + n) % n)];
    }
    return chosen != before;
}

} // namespace kestro_core::select
