#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/painter.hpp"
#include "kestro_core/toolkit/response.hpp"

// An area of a layer that widgets are laid out in: a region, a cursor, a direction, and
// the settings children inherit (enabled, clip, measuring pass, tags).
namespace kestro_core::toolkit {

enum class Direction : uint8_t { LeftToRight = 0, RightToLeft = 1, TopDown = 2, BottomUp = 3 };

// How an area places its items: along `main_dir`, each item aligned across it by
// `cross_align`, or stretched across when `cross_justify` is set.
struct Layout {
    Direction main_dir = Direction::TopDown;
    Align cross_align = Align::Min;
    bool cross_justify = false;
    // A row that runs out of width goes on in a new row below (rows only); each row is at
    // least an interaction height tall and its items are aligned in it by `cross_align`.
    bool main_wrap = false;

    static constexpr Layout top_down(Align cross = Align::Min) {
        return {Direction::TopDown, cross, false};
    }
    static constexpr Layout bottom_up(Align cross = Align::Min) {
        return {Direction::BottomUp, cross, false};
    }
    static constexpr Layout left_to_right(Align cross = Align::Center) {
        return {Direction::LeftToRight, cross, false};
    }
    static constexpr Layout right_to_left(Align cross = Align::Center) {
        return {Direction::RightToLeft, cross, false};
    }
    constexpr Layout with_cross_justify(bool justify) const {
        return {main_dir, cross_align, justify, main_wrap};
    }
    constexpr Layout with_main_wrap(bool wrap) const {
        return {main_dir, cross_align, cross_justify, wrap};
    }
    constexpr bool is_horizontal() const {
        return main_dir == Direction::LeftToRight || main_dir == Direction::RightToLeft;
    }
    // Items of this layout run from the right: a right-to-left row, or a column
    // aligned right.
    constexpr bool prefers_right_to_left() const {
        return main_dir == Direction::RightToLeft ||
               (!is_horizontal() && cross_align == Align::Max);
    }
    constexpr bool operator==(const Layout&) const = default;
};

// A value attached to an area under a name; `Ui::tag` finds it from any area inside.
struct UiTag {
    std::string name;
    std::type_index type = typeid(void);
    std::shared_ptr<const void> value;
};

// How to make a child area.
struct UiBuilder {
    std::optional<std::string> id_salt;
    std::optional<Rect> max_rect;
    std::optional<Layout> layout;
    bool disabled = false;
    bool sizing_pass = false;
    bool invisible = false;
    std::optional<Rect> clip_rect;
    std::vector<UiTag> tags;
    // A style of the child's own (for it and its children); none keeps the parent's.
    std::shared_ptr<const Style> style;

    UiBuilder& with_id_salt(std::string salt) {
        id_salt = std::move(salt);
        return *this;
    }
    UiBuilder& with_max_rect(Rect rect) {
        max_rect = rect;
        return *this;
    }
    UiBuilder& with_layout(Layout l) {
        layout = l;
        return *this;
    }
    UiBuilder& with_disabled(bool d = true) {
        disabled = d;
        return *this;
    }
    UiBuilder& with_sizing_pass() {
        sizing_pass = true;
        invisible = true;
        return *this;
    }
    UiBuilder& with_invisible() {
        invisible = true;
        return *this;
    }
    UiBuilder& with_clip_rect(Rect rect) {
        clip_rect = rect;
        return *this;
    }
    UiBuilder& with_style(std::shared_ptr<const Style> s) {
        style = std::move(s);
        return *this;
    }
    template <class T> UiBuilder& with_tag(std::string name, T value) {
        tags.push_back({std::move(name), typeid(T), std::make_shared<const T>(std::move(value))});
        return *this;
    }
};

class Ui {
public:
    // The root area of a layer.
    Ui(Context& ctx, LayerId layer, Id id, Rect max_rect, Rect clip_rect);

    Context& ctx() const { return *ctx_; }
    Id id() const { return id_; }
    LayerId layer_id() const { return layer_; }
    const Layout& layout() const { return layout_; }
    // The area's style: its own when it was given one (or inherited one), else the
    // context's.
    const Style& style() const;
    // Gives the area (and the children made from now on) a style of its own; none makes
    // it follow the context's style again.
    void set_style(std::shared_ptr<const Style> style) { style_ = std::move(style); }
    // A painter for this area: its layer, its clip, and the disabled look when disabled.
    Painter painter() const;
    // A painter for this area clipped further to `rect`.
    Painter painter_at(Rect rect) const;

    Rect max_rect() const { return max_rect_; }
    // What the items so far cover.
    Rect min_rect() const { return min_rect_; }
    Rect clip_rect() const { return clip_; }
    void set_clip_rect(Rect clip);
    // The space left for the next item.
    Rect available_rect() const;
    Vec2 available_size() const;
    float available_width() const { return available_size().x; }
    // The position the next item starts from.
    Vec2 cursor() const { return cursor_; }

    bool is_enabled() const { return enabled_; }
    void disable() { enabled_ = false; }
    // Content is measured, not shown: it paints nothing and takes no input.
    bool is_sizing_pass() const { return sizing_pass_; }
    bool is_visible() const { return !invisible_; }
    // The opacity of everything this area and the children made from now on paint.
    float opacity() const { return opacity_; }
    // Multiplies the opacity (clamped to 0..1; NaN gives 0).
    void multiply_opacity(float factor);

    // Ids: an automatic one per call, stable while the code lays out the same items; and
    // the area's Id with a salt.
    Id next_auto_id();
    Id make_id(std::string_view salt) const { return id_.with(salt); }

    // ---- Placing items ----
    // Exactly `size`, placed by the layout, interacting with `sense`.
    Response allocate_exact_size(Vec2 size, Sense sense);
    // At least `size`; stretched across when the layout justifies.
    Response allocate_at_least(Vec2 size, Sense sense);
    // The given rectangle; the cursor moves past it.
    Response allocate_rect(Rect rect, Sense sense);
    Rect allocate_space(Vec2 size);
    // Interaction on any rectangle with an explicit Id; no space is taken.
    Response interact(Rect rect, Id id, Sense sense);
    void add_space(float amount);
    // The area covers at least this width (or height) from its start, without moving the
    // cursor.
    void set_min_width(float width);
    void set_min_height(float height);
    // Grows the covered region (and moves the cursor past it in the main direction).
    void advance_cursor_after_rect(Rect rect);

    // ---- Children ----
    // A child area that does not move this area's cursor.
    Ui new_child(const UiBuilder& builder);
    // A child area; this area's cursor moves past what the child covers.
    Response scope_builder(const UiBuilder& builder, const std::function<void(Ui&)>& add);
    Response scope(const std::function<void(Ui&)>& add);
    Response horizontal(const std::function<void(Ui&)>& add);
    Response vertical(const std::function<void(Ui&)>& add);
    Response with_layout(Layout layout, const std::function<void(Ui&)>& add);
    Response add_enabled_ui(bool enabled, const std::function<void(Ui&)>& add);

    // The nearest value tagged `name` of type T on this area or an enclosing one.
    template <class T> const T* tag(std::string_view name) const {
        const void* p = find_tag(name, typeid(T));
        return static_cast<const T*>(p);
    }
    template <class T> void set_tag(std::string name, T value) {
        tags_.push_back({std::move(name), typeid(T), std::make_shared<const T>(std::move(value))});
    }
    const Ui* parent() const { return parent_; }
    // The tags set on this area itself (not on enclosing ones), oldest first.
    const std::vector<UiTag>& tags() const { return tags_; }

    // ---- Scrolling the enclosing scroll area ----
    // Brings `rect` into view: with `align`, placed at that point of the view both ways
    // (Center: centred); without, moved the least that shows it.
    void scroll_to_rect(Rect rect, std::optional<Align> align = std::nullopt);
    void scroll_with_delta(Vec2 delta);

private:
    Ui(Context& ctx, const Ui* parent, Id id, LayerId layer, Layout layout, Rect max_rect,
       Rect clip, bool enabled, bool sizing, bool invisible);
    const void* find_tag(std::string_view name, std::type_index type) const;
    Rect next_frame(Vec2 size) const;
    Rect place(Vec2 size, bool justify_allowed);
    Rect place_wrapping(Vec2 size, bool justify);
    void reset_cursor();

    Context* ctx_;
    const Ui* parent_ = nullptr;
    Id id_;
    LayerId layer_;
    Layout layout_;
    Rect max_rect_;
    Rect min_rect_;
    Rect clip_;
    Vec2 cursor_;
    // A wrapping row: the height of the row being filled, and whether it holds an item yet.
    float row_height_ = 0.0f;
    bool row_started_ = false;
    bool enabled_ = true;
    bool sizing_pass_ = false;
    bool invisible_ = false;
    float opacity_ = 1.0f;
    uint64_t next_auto_ = 0;
    std::vector<UiTag> tags_;
    std::shared_ptr<const Style> style_;
};

} // namespace kestro_core::toolkit
