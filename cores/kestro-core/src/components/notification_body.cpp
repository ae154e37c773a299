#include "kestro_core/components/notification_body.hpp"

#include <algorithm>

#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::components::notification {

NotificationMetrics compute_metrics(toolkit::Context& ctx, float width,
                                    const NotificationSpec& spec) {
    NotificationMetrics m;
    m.width = width;
    m.dismiss_width = spec.dismissible ? 30.0f : 0.0f;
    if (spec.action_label) {
        const float label = ctx.layout(toolkit::LayoutJob::simple(
                                           *spec.action_label, toolkit::FontId::proportional(12.0f),
                                           toolkit::Color32::white()))
                                ->rect.width();
        m.action_width = std::max(label + 22.0f, 76.0f);
    }
    const float beside_icon = width - 20.0f - m.gap - m.dismiss_width;
    m.action_inline = m.action_width == 0.0f || beside_icon - (m.gap + m.action_width) >= 170.0f;
    m.wide = beside_icon >= 88.0f;
    return m;
}

} // namespace kestro_core::components::notification
