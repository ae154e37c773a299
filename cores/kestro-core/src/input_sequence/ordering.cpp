/*
 * Releases queued input in batches, so that an event matching an ordering rule is the last one its
 * pass sees. New events join a queue kept per viewport, a batch leaves from the front, and the
 * remainder waits for later passes. The input hook does this work, and the end-of-pass hook asks
 * for another pass while events of the main viewport still wait. Rules arrive from outside under
 * the plugin's mutex, and setting them registers the plugin if needed.
 */
#include "kestro_core/input_sequence/ordering.hpp"

#include <algorithm>
#include <memory>
#include <typeinfo>

#include "base_core/check.hpp"
#include "base_core/overloaded.hpp"

namespace kestro_core::input_sequence {

using toolkit::Event;

bool event_matches(const OrderingRule& rule, const Event& event) {
    return std::visit(base_core::Overloaded{
                          [&](const KeyRule& r) {
                              const auto* k = std::get_if<toolkit::KeyEvent>(&event);
                              // Only the press matches; a key release goes through without ending
                              // a batch.
                              return k != nullptr && k->pressed && k->key == r.key;
                          },
                          [&](const ShortcutRule& r) {
                              const auto* k = std::get_if<toolkit::KeyEvent>(&event);
                              return k != nullptr && k->pressed && k->key == r.key &&
                                     k->modifiers.matches_logically(r.modifiers);
                          },
                          [&](const PointerButtonRule& r) {
                              const auto* b = std::get_if<toolkit::PointerButtonEvent>(&event);
                              return b != nullptr && b->pressed && b->button == r.button;
                          },
                      },
                      rule);
}

toolkit::Id main_viewport() {
    static const toolkit::Id id = toolkit::Id::root("kestro-main-viewport");
    return id;
}

void InputSequence::on_end_pass(toolkit::Context& ctx) {
    auto it = queues_.find(main_viewport());
    // Without this request, held events could wait until unrelated input starts another pass.
    if (it != queues_.end() && !it->second.queue.empty()) {
        ctx.request_repaint();
    }
}

void InputSequence::hook_input(toolkit::Context& ctx, toolkit::RawInput& raw) {
    hook_viewport_input(main_viewport(), ctx.pass_number(), raw);
}

void InputSequence::hook_viewport_input(toolkit::Id viewport, uint64_t pass,
                                        toolkit::RawInput& raw) {
    auto [it, created] = queues_.try_emplace(viewport);
    ViewportInputQueue& q = it->second;
    if (created) {
        q.viewport = viewport;
    }
    // A second call with the same pass number leaves raw as it is, so one pass does not take two
    // batches from the queue.
    if (q.last_pass == pass) {
        return;
    }
    q.last_pass = pass;
    // Taken before the new events join, to tell later whether the batch is exactly what arrived.
    const std::size_t held_before = q.queue.size();
    std::move(raw.events.begin(), raw.events.end(), std::back_inserter(q.queue));
    std::vector<Event>().swap(raw.events);
    // With a rule on Enter, the queue A, Enter, B releases A and Enter and holds B. The next pass
    // gets B first, then its own new events. If no event matches, the whole queue leaves.
    while (!q.queue.empty()) {
        raw.events.push_back(std::move(q.queue.front()));
        q.queue.pop_front();
        const Event& released = raw.events.back();
        const bool ends_batch = std::any_of(rules_.begin(), rules_.end(), [&](const auto& rule) {
            return event_matches(rule, released);
        });
        if (ends_batch) {
            break;
        }
    }
    if (held_before == 0 && q.queue.empty()) {
        return;
    }
    // Some events were held, so raw.modifiers may belong to one that is not in this batch. The
    // last released event that carries modifiers decides; if none does, the value stays.
    for (auto e = raw.events.rbegin(); e != raw.events.rend(); ++e) {
        if (auto mods = toolkit::event_modifiers(*e)) {
            raw.modifiers = *mods;
            break;
        }
    }
}

void InputSequence::set_rules(std::span<const OrderingRule> rules) {
    if (!std::equal(rules.begin(), rules.end(), rules_.begin(), rules_.end())) {
        rules_.assign(rules.begin(), rules.end());
    }
}

// Points into the stored map entry, or is null while the viewport has no queue.
const ViewportInputQueue* InputSequence::queue(toolkit::Id viewport) const {
    auto it = queues_.find(viewport);
    return it == queues_.end() ? nullptr : &it->second;
}

toolkit::PluginHandle plugin_handle(toolkit::Context& ctx) {
    if (auto handle = ctx.plugin<InputSequence>()) {
        return *handle;
    }
    ctx.add_plugin(std::make_shared<InputSequence>());
    auto handle = ctx.plugin<InputSequence>();
    base_core::check(handle.has_value(),
                     "the plugin kestro_core::input_sequence::InputSequence is registered");
    return *handle;
}

void set_ordering_rules(toolkit::Context& ctx, std::span<const OrderingRule> rules) {
    const toolkit::PluginHandle handle = plugin_handle(ctx);
    std::lock_guard lock(*handle.mutex);
    // The cast holds because the handle was looked up by the type InputSequence.
    static_cast<InputSequence&>(*handle.plugin).set_rules(rules);
}

} // namespace kestro_core::input_sequence
