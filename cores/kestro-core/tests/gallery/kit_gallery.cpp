// The kit's gallery: the dark and the light theme side by side, each pane showing text in
// the UI fonts (Latin and Han) above one page of kit pieces: "basics" (badges of every
// tone, cards, key hints, a gradient, a focus halo and the drop-target bubble) or "fonts"
// (the Inter weights and music glyphs) or "controls" (segmented controls and text fields) or
// "buttons" (buttons of every kind, the search field, section headers, chevrons, an icon
// label row and progress bars; its dark pane in the Teal accent). Started as the program
// starts its window (language, UI fonts, theme).
//
//   kit_gallery [--page NAME]                        # look at it; close the window to end
//   kit_gallery [--page NAME] --screenshot shot.png --layout layout.json
//       waits until every glyph is baked, takes an ImageMagick screenshot of the window,
//       writes where the panes, the glyphs of "Score 楽譜" and the buttons page's Primary
//       button and search field lie (in pixels), and ends.
//   kit_gallery --page buttons --ready layout.json
//       writes the layout once drawn, prints "clicked LABEL" for each button click and
//       "cleared" when the search field empties itself, and ends after "cleared".
//   kit_gallery --page overlays --ready layout.json
//       a "Go to bar" button over a list; the button opens the go-to-bar palette (300 bars,
//       prefix matching), which writes layout.json.palette once its query field has the
//       focus and prints "chosen N" for the bar run; a modal dialog then opens, writes
//       layout.json.dialog once shown, prints "closed" when it closes and the gallery ends.
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gallery/gallery_support.hpp"
#include "kestro_core/components/badge.hpp"
#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/components/card.hpp"
#include "kestro_core/components/command_palette/palette.hpp"
#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/modal/modal.hpp"
#include "kestro_core/components/progress.hpp"
#include "kestro_core/components/search_field/widget.hpp"
#include "kestro_core/components/section.hpp"
#include "kestro_core/components/segmented_control/widget.hpp"
#include "kestro_core/components/text_field/widget.hpp"
#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/fonts/text_styles.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/shell.hpp"
#include "kestro_core/toolkit/widgets.hpp"
#include "window/pin_gl_drivers.hpp"

using namespace kestro_core;
using namespace kestro_core::toolkit;
using gallery::json_rect;

namespace {

constexpr float PANE_WIDTH = 480.0f;
constexpr float HEIGHT = 520.0f;
constexpr const char* SAMPLE = "Score \u697d\u8b5c";

struct GlyphBox {
    char32_t ch = 0;
    Rect rect;
};

struct PaneReport {
    Rect rect;
    std::vector<GlyphBox> glyphs;
    Rect primary;
    Rect search;
};

// What the buttons page reports of the pane being drawn.
PaneReport* current_report = nullptr;
// The search field emptied itself (the interactive run ends then).
bool search_cleared = false;

// The basic pieces: badges, cards, a gradient with its focus halo, a key hint and the
// drop-target bubble.
void show_basics(Ui& c, const theme::Theme& t) {
    c.horizontal([&](Ui& row) {
        for (auto tone : {theme::Tone::Neutral, theme::Tone::Accent, theme::Tone::Success,
                          theme::Tone::Warning, theme::Tone::Danger}) {
            components::badge::show(row, i18n::kit_text(row.ctx(), "bar.go"), tone);
        }
    });
    components::card::CardSpec plain;
    plain.id_salt = "plain";
    components::card::show(c, plain, [](Ui& inner) {
        label(inner, std::string(i18n::kit_text(inner.ctx(), "appearance.system_hint")));
    });
    components::card::CardSpec chosen;
    chosen.id_salt = "chosen";
    chosen.selected = true;
    chosen.elevated = true;
    chosen.interactive = true;
    chosen.title = "Card";
    components::card::show(c, chosen, [](Ui& inner) {
        label(inner, std::string(i18n::kit_text(inner.ctx(), "value.edit_hint")));
    });
    const Rect strip = c.allocate_exact_size({200.0f, 36.0f}, Sense::hover()).rect;
    Painter cp = c.painter();
    components::controls::paint_vertical_gradient(cp, strip, CornerRadius::same(8), t.accent,
                                                  t.accent_soft);
    components::controls::paint_focus_halo(cp, strip, CornerRadius::same(8), t.accent);
    components::controls::paint_key_hint(cp, t, strip.max.x + 80.0f, strip.center().y,
                                         i18n::kit_text(c.ctx(), "keyboard.escape"));
    const Rect drop = c.allocate_exact_size({PANE_WIDTH - 48.0f, 110.0f}, Sense::hover()).rect;
    components::controls::paint_hint_bubble(cp, drop, CornerRadius::same(10), t.dark, t.accent,
                                            "Drop a score");
}

// The kit's faces: Inter at its three weights through the families that use them, the
// emphasis font of a size, and music glyphs.
void show_fonts(Ui& c, const theme::Theme& t) {
    Painter p = c.painter();
    const std::pair<const char*, const char*> faces[] = {
        {"proportional", "400"}, {fonts::BUTTON_FAMILY, "500"}, {fonts::EMPHASIS_FAMILY, "600"}};
    for (const auto& [family, weight] : faces) {
        const Rect r = c.allocate_exact_size({PANE_WIDTH - 48.0f, 40.0f}, Sense::hover()).rect;
        p.text({r.min.x, r.center().y}, Align2::left_center(), "Hamburgefonts",
               FontId{28.0f, FontFamily::named(family)}, t.text);
        p.text({r.max.x, r.center().y}, Align2::right_center(), weight, FontId::proportional(13.0f),
               t.muted_text);
    }
    const Rect heading = c.allocate_exact_size({PANE_WIDTH - 48.0f, 30.0f}, Sense::hover()).rect;
    p.text({heading.min.x, heading.center().y}, Align2::left_center(), "Heading at 18 points",
           fonts::kit_font(c, 18.0f), t.accent_strong);
    const Rect music = c.allocate_exact_size({PANE_WIDTH - 48.0f, 110.0f}, Sense::hover()).rect;
    // One glyph at a time: the music family has no space.
    const char* glyphs[] = {"\uE050", "\uE062", "\uE0A4\uE1E7", "\uE0A3",
                            "\uE4E5", "\uE262", "\uE260"};
    float x = music.min.x + 10.0f;
    for (const char* g : glyphs) {
        x = p.text({x, music.center().y}, Align2::left_center(), g,
                   FontId{44.0f, FontFamily::named(std::string(fonts::MUSIC_FAMILY))}, t.text)
                .max.x +
            18.0f;
    }
}

// Choosing and form input: segmented controls (one chosen and focused, one with a disabled
// segment) and text fields (plain, valid with a prefix, warning with its message, secret).
void show_controls(Ui& c, const theme::Theme&) {
    static std::size_t chosen = 1;
    static std::size_t sized = 0;
    const segmented_control::Segment three[] = {{"Light", icons::Icon::None, true},
                                                {"Dark", icons::Icon::None, true},
                                                {"System", icons::Icon::None, true}};
    segmented_control::show({std::nullopt, 1, true, 0}, c, chosen, three);
    const segmented_control::Segment sizes[] = {{"Small", icons::Icon::Check, true},
                                                {"Medium", icons::Icon::None, false},
                                                {"A rather long label", icons::Icon::None, true}};
    segmented_control::show({280.0f, 2, false, 3}, c, sized, sizes);
    static std::string name = "Clara";
    static std::string tempo = "120";
    static std::string title = "ab";
    static std::string secret = "hunter2";
    text_field::TextFieldSpec plain{.text = name};
    plain.id_salt = 1;
    plain.placeholder = "Name";
    plain.leading_icon = icons::Icon::Search;
    text_field::show(plain, c);
    text_field::TextFieldSpec valid{.text = tempo, .status = controls::FieldStatus::valid()};
    valid.id_salt = 2;
    valid.prefix = "q =";
    valid.suffix = "bpm";
    text_field::show(valid, c);
    text_field::TextFieldSpec warn{.text = title,
                                   .status = controls::FieldStatus::warning("Too short")};
    warn.id_salt = 3;
    text_field::show(warn, c);
    text_field::TextFieldSpec hidden{.text = secret};
    hidden.id_salt = 4;
    hidden.secret = true;
    hidden.reveal_label = "Show";
    hidden.hide_label = "Hide";
    text_field::show(hidden, c);
}

void report_click(const Response& r, std::string_view label) {
    if (r.clicked()) {
        std::printf("clicked %.*s\n", static_cast<int>(label.size()), label.data());
        std::fflush(stdout);
    }
}

// The controls users press, type into and read.
void show_buttons(Ui& c, const theme::Theme& t) {
    section::SectionHeader header;
    header.eyebrow = "Kit";
    header.title = "Buttons";
    header.secondary = "five kinds";
    header.divider = true;
    section::show_header(c, header);
    c.horizontal([&](Ui& row) {
        using button::ButtonKind;
        const std::pair<ButtonKind, const char*> kinds[] = {{ButtonKind::Primary, "Save"},
                                                            {ButtonKind::Secondary, "Open"},
                                                            {ButtonKind::Quiet, "Skip"},
                                                            {ButtonKind::DangerSoft, "Remove"},
                                                            {ButtonKind::Danger, "Delete"}};
        for (const auto& [kind, label] : kinds) {
            button::ButtonSpec spec;
            spec.label = label;
            spec.kind = kind;
            spec.size = 2;
            const Response r = button::show(row, spec);
            if (kind == ButtonKind::Primary && current_report != nullptr) {
                current_report->primary = r.rect;
            }
            report_click(r, label);
        }
    });
    c.horizontal([&](Ui& row) {
        button::ButtonSpec spec;
        spec.label = "Play";
        spec.leading_icon = icons::Icon::Play;
        spec.dot = theme::Tone::Success;
        spec.size = 3;
        report_click(button::show(row, spec), spec.label);
        spec.label = "Selected";
        spec.leading_icon = icons::Icon::None;
        spec.trailing_icon = icons::Icon::ChevronDown;
        spec.dot.reset();
        spec.selected = true;
        spec.size = 1;
        report_click(button::show(row, spec), spec.label);
        for (uint8_t size = 0; size <= 4; ++size) {
            const button::IconButtonSpec icon{"Settings",
                                              icons::Icon::Gear,
                                              size == 4 ? std::optional(theme::Tone::Danger)
                                                        : std::nullopt,
                                              button::ButtonKind::Quiet,
                                              size,
                                              size == 2};
            report_click(button::show_icon(row, icon), icon.label);
        }
    });
    static std::string query;
    const search_field::SearchFieldResponse s = search_field::show(
        c, {std::nullopt, 1, query, "Search commands", "Clear search", std::nullopt, "Ctrl+K", 2});
    if (current_report != nullptr) {
        current_report->search = s.response.rect;
    }
    if (s.cleared) {
        std::printf("cleared\n");
        std::fflush(stdout);
        search_cleared = true;
    }
    c.horizontal([&](Ui& row) {
        const Rect slot = row.allocate_exact_size({60.0f, 16.0f}, Sense::hover()).rect;
        for (int i = 0; i < 4; ++i) {
            disclosure::paint_chevron(row.painter(),
                                      {slot.min.x + 8.0f + 15.0f * i, slot.center().y},
                                      static_cast<float>(i) / 3.0f, t.muted_text);
        }
    });
    controls::icon_label_row(c, t, icons::Icon::Folder, "Library folder", "Where scores are kept",
                             300.0f);
    components::ProgressSpec reading;
    reading.id_salt = "reading";
    reading.label = "Reading page 3 of 8";
    reading.progress = 0.375f;
    reading.show_percentage = true;
    progress::show(c, reading);
    components::ProgressSpec preparing;
    preparing.id_salt = "preparing";
    preparing.label = "Preparing";
    preparing.busy = true;
    progress::show(c, preparing);
}

using PageFn = void (*)(Ui&, const theme::Theme&);

struct Page {
    const char* name;
    PageFn show;
};

const Page PAGES[] = {{"basics", show_basics},
                      {"fonts", show_fonts},
                      {"controls", show_controls},
                      {"buttons", show_buttons}};

// One pane: the theme's background, the sample text and a column of kit pieces; reports
// where the sample text's glyphs lie.
PaneReport show_pane(Ui& ui, Rect rect, const theme::Theme& th, PageFn page) {
    PaneReport report;
    report.rect = rect;
    UiBuilder builder;
    builder.with_id_salt(th.dark ? "dark-pane" : "light-pane").with_max_rect(rect);
    Ui pane = ui.new_child(builder);
    theme::with_scoped_theme(pane, th, [&](Ui& u) {
        const theme::Theme t = theme::current(u);
        Painter p = u.painter();
        p.rect_filled(rect, {}, t.background);

        const Vec2 text_pos = rect.min + Vec2{24.0f, 20.0f};
        const auto galley = p.layout_no_wrap(SAMPLE, FontId::proportional(30.0f), t.text);
        p.galley(text_pos, galley);
        if (galley->missing_glyphs == 0) {
            for (const auto& row : galley->rows) {
                for (const auto& g : row.glyphs) {
                    if (g.visible) {
                        report.glyphs.push_back({g.ch, g.rect.translate(text_pos)});
                    }
                }
            }
        }

        UiBuilder column;
        column.with_id_salt("column").with_max_rect(
            {rect.min + Vec2{24.0f, 80.0f}, rect.max - Vec2{24.0f, 16.0f}});
        Ui c = u.new_child(column);
        current_report = &report;
        page(c, t);
        current_report = nullptr;
    });
    return report;
}

// The overlays page: the go-to-bar palette and a modal dialog, used through the keyboard
// and the pointer by its check script.
class Overlays {
public:
    std::string ready_path;

    void update(Ui& ui) {
        Context& ctx = ui.ctx();
        const theme::Theme th = theme::current_for_context(ctx);
        const Rect screen = ctx.screen_rect();
        Ui page =
            ui.new_child(UiBuilder().with_id_salt("overlays").with_max_rect(screen.shrink(24.0f)));
        page.painter().rect_filled(screen, CornerRadius{}, th.background);
        button::ButtonSpec go_spec;
        go_spec.label = "Go to bar";
        const Response go = button::show(page, go_spec);
        for (int i = 1; i <= 8; ++i) {
            label(page, "Bar " + std::to_string(i));
        }
        if (go.clicked() && !query_) {
            query_ = std::string();
        }
        if (query_) {
            show_palette(ctx, th);
        } else if (dialog_) {
            show_dialog(ctx);
        }
        if (ctx.pass_index() != 0) {
            return;
        }
        if (!layout_written_ && ctx.frame_number() > 3) {
            std::ofstream out(ready_path);
            out << "{\"go\": " << json_rect(go.rect, ppp(ctx)) << "}\n";
            layout_written_ = true;
        }
        if (finished_) {
            ctx.send_close();
        }
        ctx.request_repaint_after(0.05);
    }

private:
    static float ppp(const Context& ctx) { return ctx.window().pixels_per_point; }

    void show_palette(Context& ctx, const theme::Theme& th) {
        if (rows_.empty()) {
            for (int i = 1; i <= 300; ++i) {
                command_palette::PaletteRow r;
                r.label = std::to_string(i);
                rows_.push_back(std::move(r));
            }
        }
        command_palette::CommandPaletteSpec spec;
        spec.id = Id::root("gallery-go-to-bar");
        spec.query = &*query_;
        spec.placeholder = "Bar number";
        spec.empty_text = "No such bar";
        spec.width = 380.0f;
        spec.prefix_match = true;
        spec.count_text = [](std::size_t n) { return std::to_string(n) + " bars"; };
        const command_palette::PaletteOutcome out = command_palette::show(ctx, spec, rows_);
        // Ready once the query field has held the focus for a few frames (the text engine
        // takes it a frame after the toolkit).
        const bool focused = ctx.has_focus(spec.id.with("query-input"));
        if (ctx.pass_index() == 0) {
            focused_frames_ = focused ? focused_frames_ + 1 : 0;
        }
        if (!palette_written_ && ctx.pass_index() == 0 && focused_frames_ >= 3) {
            if (const auto panel = ctx.area_rect(spec.id.with("palette"))) {
                const auto raised = th.raised.to_unmultiplied();
                std::ofstream f(ready_path + ".palette");
                f << "{\"panel\": " << json_rect(*panel, ppp(ctx)) << ", \"raised\": ["
                  << int(raised[0]) << ", " << int(raised[1]) << ", " << int(raised[2]) << "]}\n";
                palette_written_ = true;
            }
        }
        if (out.chosen) {
            std::printf("chosen %s\n", rows_[*out.chosen].label.c_str());
            std::fflush(stdout);
            dialog_ = true;
        }
        if (out.closed) {
            query_.reset();
        }
    }

    void show_dialog(Context& ctx) {
        components::modal::ModalSpec spec;
        spec.id = Id::root("gallery-dialog");
        spec.title = "About the gallery";
        spec.subtitle = "Click beside the card to close it";
        spec.close_label = "Close";
        spec.tone = theme::Tone::Accent;
        spec.width = 420.0f;
        const components::modal::ModalOutcome out = components::modal::show(
            ctx, spec,
            [](Ui& body) { label(body, "The kit's modal dialog over a dimmed backdrop."); },
            [](Ui& footer) {
                button::ButtonSpec ok;
                ok.label = "OK";
                button::show(footer, ok);
            });
        if (!dialog_written_ && ctx.pass_index() == 0 && out.rect.width() > 0.0f) {
            std::ofstream f(ready_path + ".dialog");
            f << "{\"card\": " << json_rect(out.rect, ppp(ctx)) << "}\n";
            dialog_written_ = true;
        }
        if (out.closed) {
            std::printf("closed\n");
            std::fflush(stdout);
            dialog_ = false;
            finished_ = true;
        }
    }

    std::optional<std::string> query_;
    std::vector<command_palette::PaletteRow> rows_;
    bool dialog_ = false;
    bool finished_ = false;
    bool layout_written_ = false;
    bool palette_written_ = false;
    int focused_frames_ = 0;
    bool dialog_written_ = false;
};

class Gallery final : public ShellApp {
public:
    std::string screenshot;
    std::string layout_path;
    std::string ready_path;
    bool ready_written = false;
    PageFn page = show_basics;
    std::vector<PaneReport> panes;
    float ppp = 1.0f;
    gallery::WindowShot shot;

    std::unique_ptr<Overlays> overlays;

    void update(Ui& ui) override {
        Context& ctx = ui.ctx();
        if (overlays) {
            overlays->update(ui);
            return;
        }
        ppp = ctx.window().pixels_per_point;
        // The buttons page shows its dark pane in the Teal accent.
        const theme::Theme dark =
            page == show_buttons ? theme::Theme::from_settings(
                                       theme::ThemeSettings::make(theme::Appearance::Dark,
                                                                  theme::Accent::Teal, true, false),
                                       ctx)
                                 : theme::Theme::dark_preset();
        panes = {show_pane(ui, {{0.0f, 0.0f}, {PANE_WIDTH, HEIGHT}}, dark, page),
                 show_pane(ui, {{PANE_WIDTH, 0.0f}, {2.0f * PANE_WIDTH, HEIGHT}},
                           theme::Theme::light_preset(), page)};
        if (!ready_path.empty() && ctx.pass_index() == 0) {
            if (search_cleared) {
                ctx.send_close();
            } else if (!ready_written && !panes[0].glyphs.empty() && ctx.frame_number() > 3) {
                layout_path = ready_path;
                write_layout();
                ready_written = true;
            } else if (!ready_written) {
                ctx.request_repaint_after(0.05);
            }
        }
        if (screenshot.empty() || ctx.pass_index() != 0) {
            return;
        }
        const bool baked = !panes[0].glyphs.empty() && !panes[1].glyphs.empty();
        shot.update(ctx, baked, screenshot, [this] { write_layout(); });
    }

    Color32 clear_color() const override { return Color32::black(); }

private:
    void write_layout() {
        std::ofstream out(layout_path);
        out << "{\n  \"panes\": [\n";
        for (std::size_t i = 0; i < panes.size(); ++i) {
            out << "    {\"rect\": " << json_rect(panes[i].rect, ppp)
                << ", \"primary\": " << json_rect(panes[i].primary, ppp)
                << ", \"search\": " << json_rect(panes[i].search, ppp) << ", \"glyphs\": [";
            for (std::size_t g = 0; g < panes[i].glyphs.size(); ++g) {
                out << (g ? ", " : "")
                    << "{\"ch\": " << static_cast<uint32_t>(panes[i].glyphs[g].ch)
                    << ", \"box\": " << json_rect(panes[i].glyphs[g].rect, ppp) << "}";
            }
            out << "]}" << (i + 1 < panes.size() ? "," : "") << "\n";
        }
        out << "  ]\n}\n";
    }
};

} // namespace

int main(int argc, char** argv) {
    pin_gl_drivers();
    std::string screenshot;
    std::string layout;
    std::string ready;
    PageFn page = nullptr;
    std::string page_name = "basics";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--screenshot") {
            screenshot = argv[i + 1];
        } else if (flag == "--layout") {
            layout = argv[i + 1];
        } else if (flag == "--ready") {
            ready = argv[i + 1];
        } else if (flag == "--page") {
            page_name = argv[i + 1];
        }
    }
    for (const Page& p : PAGES) {
        if (page_name == p.name) {
            page = p.show;
        }
    }
    const bool overlays = page_name == "overlays";
    if (overlays && ready.empty()) {
        std::fprintf(stderr, "kit_gallery: the overlays page needs --ready\n");
        return 2;
    }
    if (page == nullptr && !overlays) {
        std::fprintf(stderr, "kit_gallery: no page named %s\n", page_name.c_str());
        return 2;
    }
    if (screenshot.empty() != layout.empty()) {
        std::fprintf(stderr, "kit_gallery: give both --screenshot and --layout, or neither\n");
        return 2;
    }
    ShellOptions options;
    options.title = "Kit gallery";
    options.inner_size = {2.0f * PANE_WIDTH, HEIGHT};
    options.resizable = false;
    const auto result = run_shell(
        options, [&](Context& ctx) -> std::expected<std::unique_ptr<ShellApp>, std::string> {
            // As the program's start-up: language, fonts, theme.
            i18n::init_active_language(ctx);
            fonts::install_ui_fonts(ctx);
            fonts::install_music_font(ctx);
            theme::apply_settings(ctx,
                                  theme::ThemeSettings::make(theme::Appearance::Dark,
                                                             theme::Accent::Indigo, true, false));
            auto app = std::make_unique<Gallery>();
            app->screenshot = screenshot;
            app->layout_path = layout;
            app->page = page;
            app->ready_path = ready;
            if (overlays) {
                app->overlays = std::make_unique<Overlays>();
                app->overlays->ready_path = ready;
            }
            return app;
        });
    if (!result) {
        std::fprintf(stderr, "kit_gallery: %s\n", result.error().message().c_str());
        return 1;
    }
    return 0;
}
