/*
 * Shows a notation model in a fixed-size area that scrolls both ways, and hands the staff view's
 * event back to the caller.
 */
#include "ui/notation_area.hpp"

#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace tavrin::ui {

namespace tk = kestro_core::toolkit;
namespace staff = kestro_core::staff;

staff::StaffEvent show_notation_area(tk::Ui& ui, std::string_view id, tk::Vec2 size,
                                     staff::NotationModel& model, bool editable,
                                     const staff::NoteMenuCallback* note_menu) {
    const tk::Rect rect = tk::Rect::from_min_size(ui.cursor(), size);
    // The clip is cut to the parent's as well, so a partly hidden area does not draw outside its
    // parent.
    tk::Ui area = ui.new_child(tk::UiBuilder()
                                   .with_id_salt(std::string(id))
                                   .with_max_rect(rect)
                                   .with_clip_rect(ui.clip_rect().intersect(rect)));
    tk::ScrollArea scroll;
    scroll.id_salt = std::string(id);
    scroll.vertical = true;
    scroll.horizontal = true;
    scroll.auto_shrink = false;
    scroll.max_width = size.x;
    scroll.max_height = size.y;
    // Starts as Nothing and is filled through the reference capture, since the event arises inside
    // the scroll callback.
    staff::StaffEvent event = staff::Nothing{};
    scroll.show(area, [&](tk::Ui& content) {
        event = staff::StaffView::show(content, model, content.clip_rect(), editable, note_menu);
    });
    // Claims the rectangle in the parent, sensing hover alone.
    ui.allocate_rect(rect, tk::Sense::hover());
    return event;
}

} // namespace tavrin::ui
