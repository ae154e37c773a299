/*
 * Holds the outcome for one template: a geometry handle, a failure code or neither.
 * TemplateItem::bound and TemplateItem::unbound fill the first two states, a default item stays
 * ABSENT, and the tag is derived from the fields on each call.
 */
#include "synth_core/modular/nodes/resources/template_items.hpp"

#include "base_core/check.hpp"

#include <utility>

namespace synth_core::modular::nodes {

TemplateItem TemplateItem::bound(phase_reconstruction::PlanHandle<Geometry> geometry) noexcept {
    base_core::check(!geometry.is_null(), "a bound template item holds its geometry");
    TemplateItem item;
    item.geometry_ = std::move(geometry);
    return item;
}

TemplateItem TemplateItem::unbound(Failure code) noexcept {
    TemplateItem item;
    item.code_ = code;
    item.unbound_ = true;
    return item;
}

uint8_t TemplateItem::tag() const noexcept {
    // The geometry decides first; the unbound flag counts only when the handle is null.
    if (!geometry_.is_null()) {
        return geometry_.tag() == 1 ? SHARED_BLOCK : PROCESS_WIDE;
    }
    return unbound_ ? UNBOUND : ABSENT;
}

TemplateItem TemplateItem::clone() const noexcept {
    TemplateItem copy;
    copy.geometry_ = geometry_.clone();
    copy.code_ = code_;
    copy.unbound_ = unbound_;
    return copy;
}

} // namespace synth_core::modular::nodes
