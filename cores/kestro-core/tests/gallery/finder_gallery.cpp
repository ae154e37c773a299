// The finder gallery: typing into a palette-like list of commands, as a user meets it. A
// query field over the rows that match it (matched letters in the accent colour, the
// active row filled), and a footer of key chips and the count. Started as the program
// starts its window (language, UI fonts, theme).
//
//   finder_gallery                         # look at it, type; close the window to end
//   finder_gallery --screenshot shot.png --layout layout.json --ready ready --expect gtb
//                  --steps 1
//       writes the file `ready` once the query field takes typing, waits until the query
//       reads "gtb" and one navigation key has moved the active row, then takes an
//       ImageMagick screenshot of the window, writes where the rows, their glyphs and the
//       chips lie (in pixels) with the theme's colours, and ends.
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gallery/gallery_support.hpp"
#include "kestro_core/components/command_palette/matching.hpp"
#include "kestro_core/components/command_palette/navigation.hpp"
#include "kestro_core/components/shortcut/keys.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/shell.hpp"
#include "kestro_core/toolkit/widgets.hpp"
#include "window/pin_gl_drivers.hpp"

using namespace kestro_core;
using namespace kestro_core::toolkit;
using gallery::json_rect;

namespace {

constexpr float WIDTH = 900.0f;
constexpr float HEIGHT = 560.0f;
constexpr float PALETTE_WIDTH = 420.0f;
// Rows advance by 36 with their gap of 2. Starting 53 below the palette's top, six rows end at
// 267, above the footer band, which begins at 298 in the 336 high palette. More or taller rows
// have to keep within that.
constexpr float ROW_HEIGHT = 34.0f;

std::vector<command_palette::PaletteRow> command_rows() {
    const char* labels[] = {"Open recent file",   "Go to bar",  "Toggle metronome",
                            "Get tempo from bar", "Go to page", "Export score"};
    std::vector<command_palette::PaletteRow> rows;
    for (const char* l : labels) {
        command_palette::PaletteRow r;
        r.label = l;
        rows.push_back(std::move(r));
    }
    // Chosen by position: index 5 is "Export score", so reordering the labels means changing this
    // index.
    rows[5].keywords = "midi musicxml";
    return rows;
}

// One visible glyph, its box already moved to its place in the window.
struct GlyphReport {
    Rect box;
    bool highlighted = false;
};

struct RowReport {
    std::string label;
    Rect rect;
    bool active = false;
    std::vector<GlyphReport> glyphs;
};

// What one pass drew, in points. It is built afresh each time; the chips are in drawing order,
// arrows first and then Enter.
struct PaletteReport {
    std::vector<RowReport> rows;
    std::vector<Rect> chips;
    std::string count;
};

// The palette's state between frames.
struct PaletteState {
    std::string query;
    // The query as of the previous pass, compared with the current one to notice typing.
    std::string shown_query;
    // Counts within the matches, not within the full list of rows.
    std::size_t active = 0;
    uint32_t steps = 0;
    bool started = false;
    // The query field holds the keyboard focus (its caret shows).
    bool editing = false;
};

// Draws the palette and returns where things landed. The order matters: the navigation key is read
// first, then the field edits the query, then the rows are matched, so the list already reflects
// what was typed in this pass. The active row is settled before the rows are drawn.
PaletteReport show_palette(Ui& ui, Rect rect, const std::vector<command_palette::PaletteRow>& rows,
                           PaletteState& state) {
    PaletteReport report;
    const theme::Theme th = theme::current(ui);
    Painter p = ui.painter();
    p.rect(rect, CornerRadius::same(12), th.raised, {1.0f, th.border});
    const Id editor = Id::root("finder").with("query-input");
    if (!state.started) {
        // Asked for once. Asking in each pass would keep pulling the focus back to the field.
        ui.ctx().request_focus(editor);
        state.started = true;
    }
    const std::optional<int16_t> step = command_palette::read_navigation_key(ui.ctx());
    if (step) {
        // The key has been used for the list, so it must not also move the keyboard focus away
        // from the query field.
        ui.ctx().cancel_focus_move();
        ++state.steps;
    }
    UiBuilder query_area;
    query_area.with_id_salt("cmd-query")
        .with_max_rect({rect.min + Vec2{42.0f, 8.0f}, {rect.max.x - 22.0f, rect.min.y + 38.0f}});
    Ui q = ui.new_child(query_area);
    TextEditOptions o;
    o.hint = "Type a command";
    o.font = FontId::proportional(14.5f);
    o.hint_color = th.muted_text;
    o.desired_width = q.max_rect().width();
    // A cursor is returned while the field is being edited, which serves as the sign that typing
    // will arrive.
    state.editing = text_edit(q, editor, state.query, o).cursor.has_value();
    // A 1 point line centred on 46.5 covers 46 to 47, so its edges fall on whole points.
    p.line_segment({rect.min.x, rect.min.y + 46.5f}, {rect.max.x, rect.min.y + 46.5f},
                   {1.0f, th.border});

    const command_palette::PaletteMatches m = command_palette::match_rows(rows, state.query, false);
    // Has to be compared before the next line stores the query, or no change would ever be seen.
    const bool changed = state.query != state.shown_query;
    state.shown_query = state.query;
    // The start is settled first and the key's step is applied to it, so a key pressed in the same
    // pass as a letter moves from the new query's starting row.
    const std::size_t start = command_palette::active_match_start(
        {false, changed, m.query_empty, std::nullopt, state.active}, m.matches);
    state.active = command_palette::step_active_match(start, m.selectable, step);

    float y = rect.min.y + 53.0f;
    for (std::size_t i = 0; i < m.matches.size(); ++i) {
        const command_palette::PaletteMatch& match = m.matches[i];
        const command_palette::PaletteRow& r = rows[match.row];
        const Rect row_rect{{rect.min.x + 6.0f, y}, {rect.max.x - 6.0f, y + ROW_HEIGHT}};
        // A row that cannot be selected is not shown as active, even when the index points at it.
        const bool active = i == state.active && r.selectable;
        if (active) {
            p.rect_filled(row_rect, CornerRadius::same(7), th.accent_soft);
        }
        // The label has 12 points free on its left and 10 on its right: a row of 408 leaves 386.
        // The room does not go below 30.
        const float room = std::max(row_rect.width() - 12.0f - 10.0f, 30.0f);
        const auto galley = command_palette::highlighted_label(p, r.label, match.positions, th.text,
                                                               th.accent_strong, room);
        const Vec2 at{row_rect.min.x + 12.0f, row_rect.center().y - galley->size().y * 0.5f};
        p.galley(at, galley);
        RowReport rr{r.label, row_rect, active, {}};
        for (const GalleyRow& gr : galley->rows) {
            for (const PlacedGlyph& g : gr.glyphs) {
                if (g.visible) {
                    // Glyph boxes are relative to the galley, so they are shifted by its origin. A
                    // glyph counts as highlighted when its section has the strong accent colour,
                    // which relies on that colour differing from the normal text colour.
                    rr.glyphs.push_back({g.rect.translate(at),
                                         galley->formats[g.section].color == th.accent_strong});
                }
            }
        }
        report.rows.push_back(std::move(rr));
        y += ROW_HEIGHT + 2.0f;
    }

    // The footer band, filled with the surface as the palette's footer is.
    const Rect band{{rect.min.x, rect.max.y - 38.0f}, rect.max};
    p.line_segment({band.min.x, band.min.y - 0.5f}, {band.max.x, band.min.y - 0.5f},
                   {1.0f, th.border});
    // Shrinking by 1 leaves the palette's border visible, and the bottom radius of 11 is the outer
    // 12 less that 1.
    p.rect_filled(band.shrink(1.0f), CornerRadius{0, 0, 11, 11}, th.surface);
    UiBuilder footer;
    footer.with_id_salt("footer")
        .with_layout(Layout::left_to_right(Align::Center))
        .with_max_rect({{rect.min.x + 14.0f, rect.max.y - 32.0f}, rect.max - Vec2{14.0f, 6.0f}});
    Ui f = ui.new_child(footer);
    const std::string_view enter = "Enter";
    const Response arrows = shortcut::show_keys(f, {"\u2191\u2193", {}});
    label_job(f, LayoutJob::simple("Navigate", FontId::proportional(11.0f), th.muted_text));
    const Response run = shortcut::show_keys(f, {enter, {}});
    label_job(f, LayoutJob::simple("Run", FontId::proportional(11.0f), th.muted_text));
    report.chips = {arrows.rect, run.rect};
    // Laid out from the right, so the count sits at the far end of the footer whatever its length.
    f.with_layout(Layout::right_to_left(Align::Center), [&](Ui& right) {
        command_palette::count_text(right, nullptr, m.matches.size(), th.muted_text);
    });
    // Takes the same arguments as the drawn count above; change both together so that the report
    // matches the picture.
    report.count = command_palette::count_label(nullptr, m.matches.size());
    return report;
}

// Converts to plain channel values before writing them. The alpha is left out of the result.
std::string json_color(Color32 c) {
    const auto s = c.to_unmultiplied();
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%d, %d, %d]", s[0], s[1], s[2]);
    return buf;
}

// Quotes the text and puts a backslash before quotes and backslashes, so a"b becomes "a\"b".
std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Draws the palette in each pass and, when a screenshot path is set, waits for the expected input
// before the picture is taken. The public fields are filled from the command line before the shell
// takes ownership.
class Gallery final : public ShellApp {
public:
    std::string screenshot;
    std::string layout_path;
    // Unset means that any query will do.
    std::optional<std::string> expect;
    // A minimum; the default 0 is met from the start.
    uint32_t expect_steps = 0;
    // Written once the query field takes typing (the script types after it appears).
    std::string ready_path;

    void update(Ui& ui) override {
        Context& ctx = ui.ctx();
        ppp_ = ctx.window().pixels_per_point;
        theme_ = theme::current(ui);
        ui.painter().rect_filled(ctx.screen_rect(), {}, theme_.background);
        // The report is kept because the layout is written later, from a callback, and should
        // describe what was last drawn.
        palette_ =
            show_palette(ui, {{24.0f, 24.0f}, {24.0f + PALETTE_WIDTH, 360.0f}}, rows_, state_);
        // Without a screenshot path the window just runs. Later passes of the same frame return
        // here too, so a frame advances the shot once at most.
        if (screenshot.empty() || ctx.pass_index() != 0) {
            return;
        }
        if (state_.editing && !ready_path.empty() && !ready_written_) {
            // The temporary stream closes at the end of this statement, which flushes the line at
            // once.
            std::ofstream(ready_path) << "ready\n";
            ready_written_ = true;
        }
        // With "gtb" and 1 step, the query alone is not enough: a navigation key must have been
        // counted as well.
        const bool reached = (!expect || state_.query == *expect) && state_.steps >= expect_steps;
        // Called in every frame from here on, reached or not, so the shot can follow the state.
        // The layout is written through the callback, which ties it to the moment of the picture.
        shot_.update(ctx, reached, screenshot, [this] { write_layout(); });
    }

    Color32 clear_color() const override { return Color32::black(); }

private:
    std::vector<command_palette::PaletteRow> rows_ = command_rows();
    PaletteState state_;
    PaletteReport palette_;
    theme::Theme theme_;
    float ppp_ = 1.0f;
    bool ready_written_ = false;
    gallery::WindowShot shot_;

    // Writes the JSON by hand. Commas go before each item but the first, or after each row but the
    // last, so empty lists stay valid. Boxes are kept in points and turned into pixels here with
    // the stored scale.
    void write_layout() {
        std::ofstream out(layout_path);
        // The chip colour is no field of the theme used here, so it is mixed from surface and
        // hover.
        out << "{\n  \"colors\": {\"text\": " << json_color(theme_.text)
            << ", \"accent_strong\": " << json_color(theme_.accent_strong)
            << ", \"accent_soft\": " << json_color(theme_.accent_soft)
            << ", \"raised\": " << json_color(theme_.raised)
            << ", \"surface\": " << json_color(theme_.surface)
            << ", \"chip\": " << json_color(theme::mix(theme_.surface, theme_.hover, 0.55f))
            << "},\n";
        out << "  \"query\": " << json_text(state_.query) << ",\n";
        out << "  \"count\": " << json_text(palette_.count) << ",\n  \"chips\": [";
        for (std::size_t i = 0; i < palette_.chips.size(); ++i) {
            out << (i ? ", " : "") << json_rect(palette_.chips[i], ppp_);
        }
        out << "],\n  \"rows\": [\n";
        for (std::size_t i = 0; i < palette_.rows.size(); ++i) {
            const RowReport& r = palette_.rows[i];
            out << "    {\"label\": " << json_text(r.label)
                << ", \"rect\": " << json_rect(r.rect, ppp_)
                << ", \"active\": " << (r.active ? "true" : "false") << ", \"glyphs\": [";
            for (std::size_t g = 0; g < r.glyphs.size(); ++g) {
                out << (g ? ", " : "") << "{\"box\": " << json_rect(r.glyphs[g].box, ppp_)
                    << ", \"highlighted\": " << (r.glyphs[g].highlighted ? "true" : "false") << "}";
            }
            out << "]}" << (i + 1 < palette_.rows.size() ? "," : "") << "\n";
        }
        out << "  ]\n}\n";
    }
};

} // namespace

int main(int argc, char** argv) {
    pin_gl_drivers();
    auto app = std::make_unique<Gallery>();
    // Arguments are read in pairs of flag and value. An unknown flag is skipped with its value,
    // and a last flag without a value is not read.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--screenshot") {
            app->screenshot = argv[i + 1];
        } else if (flag == "--layout") {
            app->layout_path = argv[i + 1];
        } else if (flag == "--expect") {
            app->expect = argv[i + 1];
        } else if (flag == "--ready") {
            app->ready_path = argv[i + 1];
        } else if (flag == "--steps") {
            app->expect_steps = static_cast<uint32_t>(std::stoul(argv[i + 1]));
        }
    }
    // The two tests differ when exactly one of the paths is given. Both or neither passes.
    if (app->screenshot.empty() != app->layout_path.empty()) {
        std::fprintf(stderr, "finder_gallery: give both --screenshot and --layout, or neither\n");
        return 2;
    }
    ShellOptions options;
    options.title = "Finder gallery";
    options.inner_size = {WIDTH, HEIGHT};
    options.resizable = false;
    // The setup callback runs with the context in hand, so language, fonts and theme are in place
    // before the app is handed over.
    const auto result = run_shell(
        options, [&](Context& ctx) -> std::expected<std::unique_ptr<ShellApp>, std::string> {
            i18n::init_active_language(ctx);
            fonts::install_ui_fonts(ctx);
            // Fixed here rather than read from settings, so the reported colours do not depend on
            // the user's choices.
            theme::apply_settings(ctx,
                                  theme::ThemeSettings::make(theme::Appearance::Dark,
                                                             theme::Accent::Indigo, true, false));
            // The app is captured by reference, so it needs an explicit move; afterwards the outer
            // pointer is empty and must not be used.
            return std::move(app);
        });
    // A failing shell ends with 1, which keeps it apart from the 2 for wrong arguments.
    if (!result) {
        std::fprintf(stderr, "finder_gallery: %s\n", result.error().message().c_str());
        return 1;
    }
    return 0;
}
