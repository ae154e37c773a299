// The notation view as the user first meets it, for a check under a virtual X server: one
// part of a score in a 1340 x 840 window, the zoom controls over a scroll area that
// scrolls both ways and holds the staff view. It stands in for the application: a clicked
// note becomes the selection, a pitch drag and Arrow Up / Down on the selected note move
// the note by staff steps, and the document is rebuilt after each change.
//
//   staff_view_probe --sample [--part N] --report report.json
//   staff_view_probe --file score.musicxml [--part N] --report report.json
//   staff_view_probe --sample --zoom 2400 --time-frames 200
//       draws 200 frames at 240 % without waiting for input, prints the mean time of the
//       UI passes, of the renderer and of the buffer swap per presented frame, and ends.
//
// Whenever what the window shows has changed and stays the same for a second frame, the
// probe rewrites the report: a sequence number, the zoom, the staff space, the theme's
// colours, the window-pixel positions of the visible staff lines (y, from x, to x) and
// noteheads (note id, x, y, open, selected), the id of the last note of the last system,
// and every event the view reported so far.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kestro_core/components/staff/engraving_cache.hpp"
#include "kestro_core/components/staff/staff_view.hpp"
#include "kestro_core/components/staff/zoom.hpp"
#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/shell.hpp"
#include "kestro_core/toolkit/widgets.hpp"
#include "score_core/edit/pitch_length.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "window/pin_gl_drivers.hpp"

using namespace kestro_core;
using namespace kestro_core::toolkit;
using tavrin_engine::domain::ScoreDocument;

namespace {

// The layout in update uses these sizes directly instead of asking the window, which works because
// main opens the window at this size and makes it fixed.
constexpr float WIDTH = 1340.0f;
constexpr float HEIGHT = 840.0f;
constexpr float TOOLBAR = 40.0f;
// Staff lines are reported from this far right of a system's start (clear of the clef).
constexpr float LINE_START = 46.0f;

// Gives the colour as a JSON array of red, green and blue, with the alpha left out.
std::string json_color(Color32 c) {
    const auto s = c.to_unmultiplied();
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%d, %d, %d]", s[0], s[1], s[2]);
    return buf;
}

// Turns an event into the line that goes to both the log and the report. The sign of a drag is
// printed even when positive: two steps up on note 17 read "PitchDragged +2 17". An event of any
// other kind gives an empty string, which the caller takes as nothing to log.
std::string event_text(const staff::StaffEvent& e) {
    char buf[96];
    if (const auto* n = std::get_if<staff::NoteClicked>(&e)) {
        std::snprintf(buf, sizeof buf, "NoteClicked %llu",
                      static_cast<unsigned long long>(n->note));
    } else if (const auto* d = std::get_if<staff::PitchDragged>(&e)) {
        std::snprintf(buf, sizeof buf, "PitchDragged %+d %llu", d->steps,
                      static_cast<unsigned long long>(d->note));
    } else if (const auto* b = std::get_if<staff::BarClicked>(&e)) {
        std::snprintf(buf, sizeof buf, "BarClicked %llu", static_cast<unsigned long long>(b->bar));
    } else if (const auto* b2 = std::get_if<staff::BarDoubleClicked>(&e)) {
        std::snprintf(buf, sizeof buf, "BarDoubleClicked %llu",
                      static_cast<unsigned long long>(b2->bar));
    } else {
        return {};
    }
    return buf;
}

// Runs in two halves. update builds the window, applies the events and describes the result in
// pending_; on_rendered runs after the drawing and writes that text once it has stayed the same.
// In timing mode update only keeps frames coming, and on_rendered adds up their times.
class Probe final : public ShellApp {
public:
    Probe(ScoreDocument document, uint64_t part, std::string report, uint16_t permille,
          uint32_t time_frames)
        : document_(std::move(document)), part_(part), report_path_(std::move(report)),
          permille_(permille), time_frames_(time_frames) {}

    void update(Ui& ui) override {
        Context& ctx = ui.ctx();
        theme_ = theme::current(ui);
        ui.painter().rect_filled(ctx.screen_rect(), {}, theme_.background);

        // Arrow Up / Down move the selected note by one staff step.
        if (selected_ && !ctx.wants_keyboard_input()) {
            // Both counts are read before they are compared, so equal presses cancel out.
            // Otherwise the note moves a single step however many presses came in one pass: two up
            // and one down still give +1.
            const uint32_t up = ctx.consume_key(Key::ArrowUp);
            const uint32_t down = ctx.consume_key(Key::ArrowDown);
            if (up != down) {
                move_note(*selected_, static_cast<int8_t>(up > down ? 1 : -1));
                log("Key " + std::string(up > down ? "Up" : "Down"));
            }
        }

        UiBuilder bar;
        bar.with_max_rect({{8.0f, 6.0f}, {WIDTH - 8.0f, TOOLBAR - 4.0f}})
            .with_layout(Layout::left_to_right(Align::Center));
        Ui toolbar = ui.new_child(bar);
        // The controls and the pinch handling below both work on permille_, so they run before the
        // model reads its zoom factor.
        staff::zoom::show_zoom_controls(toolbar, permille_, "Back to 100 %");

        UiBuilder body;
        body.with_max_rect({{0.0f, TOOLBAR}, {WIDTH, HEIGHT}});
        Ui notation = ui.new_child(body);
        staff::zoom::apply_pinch_zoom(notation, notation.max_rect(), permille_);

        // The model is rebuilt in every pass and only points into document_: the score by address
        // and the bars as spans. It must not be used again once move_note has replaced the
        // document, which is why events are applied after the view has been shown.
        staff::NotationModel model;
        model.selected_note = selected_;
        model.use_zoom = 1;
        model.zoom = staff::zoom::zoom_factor(permille_);
        model.bars.score = &document_.score;
        model.bars.written_bars = document_.bar_spans;
        model.bars.played_bars =
            std::span<const score_core::timeline::BarSpan>(document_.timeline.bar_spans);
        model.bars.ticks_per_quarter = document_.timeline.ticks_per_quarter;
        model.follow = &follow_;
        model.part = part_;

        ScrollArea area;
        area.id_salt = "tavrin-notation";
        area.vertical = true;
        area.horizontal = true;
        area.auto_shrink = false;
        // Starting from Nothing keeps the log silent for a pass in which the view reports no
        // event.
        staff::StaffEvent event = staff::Nothing{};
        area.show(notation, [&](Ui& content) {
            // The corner is taken before the view is laid out, because it marks where the view's
            // own rectangle begins.
            const Vec2 corner = content.cursor();
            event = staff::StaffView::show(content, model, content.clip_rect(), true);
            view_ = content.clip_rect();
            // The view leaves its engraving in temporary memory under a slot made from this Ui's
            // id, so it can only be fetched here, after show and with the same id. Without an
            // entry the pointer is null and the report text stays empty.
            engraving_ = ctx.memory()
                             .get_temp<std::shared_ptr<const notation_core::StaffEngraving>>(
                                 staff::engraving_slot(content.id()))
                             .value_or(nullptr);
            if (engraving_) {
                // Repeats the view's own placement so that reported positions match the drawing.
                // The rectangle is the taller of content and visible area: content of 500 with a
                // layout height of 800 gives 800, and content_origin then places the content
                // inside it.
                const float allocated =
                    std::max(engraving_->content_height, staff::view_layout_height(view_.height()));
                origin_ = staff::content_origin(
                    Rect::from_min_size(corner, {engraving_->content_width, allocated}),
                    engraving_->content_height);
            }
        });
        // A later pass that will be discarded ends here, before its event is logged or its text
        // becomes pending. A discarded first pass carries on, so its click or drag still counts.
        if (ctx.pass_index() != 0 && ctx.will_discard()) {
            return;
        }
        const std::string text = event_text(event);
        if (!text.empty()) {
            log(text);
        }
        // A click changes only the selection and a drag only the note. Both come too late for the
        // model drawn in this pass, so the picture follows in the next one.
        if (const auto* n = std::get_if<staff::NoteClicked>(&event)) {
            selected_ = n->note;
        } else if (const auto* d = std::get_if<staff::PitchDragged>(&event)) {
            move_note(d->note, d->steps);
        }
        // Timing mode returns before report_text, which keeps the cost of building reports out of
        // the measured passes. Repaints are asked for without a pause until on_rendered has
        // counted enough frames; the next update then closes the window.
        if (time_frames_ > 0) {
            if (timed_ >= time_frames_) {
                ctx.send_close();
            } else {
                ctx.request_repaint();
            }
            return;
        }
        pending_ = report_text();
        // Without input no second frame would come to confirm the text. The short timer asks for
        // one, and stops doing so once the text has been written.
        if (pending_ != written_) {
            ctx.request_repaint_after(0.05);
        }
    }

    void on_rendered(const RenderedFrame& frame) override {
        if (time_frames_ > 0) {
            // The first frames bake the glyphs; the rest are timed.
            if (++rendered_ > 10 && timed_ < time_frames_) {
                ++timed_;
                ui_ms_ += frame.ui_ms;
                render_ms_ += frame.render_ms;
                swap_ms_ += frame.previous_swap_ms;
                // Reached once, since the outer condition stops counting at the limit. The divisor
                // is at least 1 because this mode needs time_frames_ above zero.
                if (timed_ == time_frames_) {
                    const double n = static_cast<double>(timed_);
                    std::printf("staff_view_probe: %u frames at %u permille: UI passes %.3f ms, "
                                "renderer %.3f ms, buffer swap %.3f ms per presented frame\n",
                                timed_, permille_, ui_ms_ / n, render_ms_ / n, swap_ms_ / n);
                    std::fflush(stdout);
                }
            }
            return;
        }
        // Written once the same picture has been rendered twice: it is on screen then.
        if (pending_ == last_rendered_ && pending_ != written_) {
            // The report is written beside its final place and then renamed over it, so a script
            // that polls the file finds the old or the new report, not half of one. The stream is
            // closed first to get its buffer into the file before the rename.
            std::ofstream out(report_path_ + ".tmp");
            // The sequence number stays outside pending_; inside it, every report would differ
            // from the last and be written again. pending_ starts with a comma, so the first
            // report begins with seq 1 followed by the title.
            out << "{\"seq\": " << ++seq_ << pending_ << "}\n";
            out.close();
            std::rename((report_path_ + ".tmp").c_str(), report_path_.c_str());
            written_ = pending_;
        }
        // Updated after the comparison above, which would otherwise compare the text with itself.
        // The wait matters after a click: the text already names the new selection while that
        // frame was still drawn with the old one.
        last_rendered_ = pending_;
    }

    Color32 clear_color() const override { return theme_.background; }

private:
    ScoreDocument document_;
    uint64_t part_ = 0;
    std::string report_path_;
    // Zoom in thousandths, so 1000 is 100 %.
    uint16_t permille_ = 1000;
    uint32_t time_frames_ = 0;
    uint32_t rendered_ = 0;
    uint32_t timed_ = 0;
    double ui_ms_ = 0.0;
    double render_ms_ = 0.0;
    double swap_ms_ = 0.0;
    std::optional<uint64_t> selected_;
    // Kept between frames because the model receives only a pointer to it.
    staff::FollowRecord follow_;
    theme::Theme theme_ = theme::Theme::dark_preset();
    std::shared_ptr<const notation_core::StaffEngraving> engraving_;
    // The visible area and the engraving's origin share window coordinates; report_text adds the
    // origin to the engraving's positions and clips them to this area.
    Rect view_;
    Vec2 origin_;
    // Grows for the whole run and is part of the report, so a repeated click on the same note
    // still produces a new report although the picture is unchanged.
    std::vector<std::string> events_;
    // The three texts are the latest description, the one at the previous rendered frame and the
    // one last written. All start empty, so nothing is written before the first engraving exists.
    std::string pending_;
    std::string last_rendered_;
    std::string written_;
    uint64_t seq_ = 0;

    void log(const std::string& text) {
        events_.push_back(text);
        std::printf("staff_view_probe: %s\n", text.c_str());
        // Flushed line by line, because output into a pipe is otherwise held back until the buffer
        // fills.
        std::fflush(stdout);
    }

    // Edits a copy of the score and builds a whole new document from it, so a failed rebuild
    // leaves the current document as it was and only adds a log line.
    void move_note(uint64_t note, int8_t steps) {
        score_core::model::Score score = document_.score;
        (void)score_core::edit::correction::move_by_steps(score, note, steps);
        auto rebuilt = ScoreDocument::build(std::move(score), document_.file_name, std::nullopt,
                                            document_.voice, document_.start_tick);
        if (rebuilt) {
            // The title is not among the arguments of build, so it is carried over before the old
            // document is replaced.
            rebuilt->title = document_.title;
            document_ = std::move(*rebuilt);
        } else {
            log("rebuild failed");
        }
    }

    // Everything after the sequence number: what the window shows now.
    std::string report_text() const {
        if (!engraving_) {
            return {};
        }
        std::ostringstream out;
        const float s = engraving_->space;
        // The background sample lies at x 1320, y 12: the right end of the toolbar strip, whose
        // controls are laid out from the left.
        out << ", \"title\": \"" << document_.title << "\", \"permille\": " << permille_
            << ", \"space\": " << s << ", \"view\": [" << view_.min.x << ", " << view_.min.y << ", "
            << view_.max.x << ", " << view_.max.y << "]"
            << ", \"background\": " << json_color(theme_.background)
            << ", \"text\": " << json_color(theme_.text)
            << ", \"accent_strong\": " << json_color(theme_.accent_strong)
            << ", \"background_sample\": [" << WIDTH - 20.0f << ", " << 12.0f << "]";
        out << ", \"lines\": [";
        bool first = true;
        for (const auto& system : engraving_->systems) {
            // A system without bars has no last bar to end at, so its own right edge is used.
            const float right = system.bars.empty() ? system.right : system.bars.back().right;
            for (uint8_t k = 0; k < engraving_->staves; ++k) {
                // A staff is four spaces high, so each further staff starts one gap plus 4 * s
                // lower. With a space of 10 and a gap of 60, the second staff lies 100 pixels
                // below the first.
                const float top = system.top + system.head + k * (system.staff_gap + 4.0f * s);
                for (int i = 0; i < 5; ++i) {
                    const float y = origin_.y + top + static_cast<float>(i) * s;
                    const float x0 = std::max(origin_.x + system.x + LINE_START, view_.min.x);
                    const float x1 = std::min(origin_.x + right - 2.0f, view_.max.x - 2.0f);
                    // Drops lines less than one space from the top or bottom of the view and
                    // stretches shorter than 40 pixels. With a space of 10 and the view's top at
                    // 40, a line at 49 is left out and one at 50 is kept.
                    if (y - s < view_.min.y || y + s > view_.max.y || x1 - x0 < 40.0f) {
                        continue;
                    }
                    out << (first ? "" : ", ") << "[" << y << ", " << x0 << ", " << x1 << "]";
                    // Set only after an entry has been written. Lines are skipped along the way,
                    // so a loop index could not tell whether a comma is due.
                    first = false;
                }
            }
        }
        out << "], \"heads\": [";
        first = true;
        for (const auto& note : engraving_->engraving.notes) {
            const float x = origin_.x + note.head_x;
            const float y = origin_.y + note.y;
            // A head needs one full space of room on all four sides, so every reported position
            // can be clicked without touching the edge of the view.
            if (x - s < view_.min.x || x + s > view_.max.x || y - s < view_.min.y ||
                y + s > view_.max.y) {
                continue;
            }
            // The low byte of glyph_kind decides the open flag. An empty selection compares
            // unequal to every note id, so the selected flag is then 0 for all heads.
            out << (first ? "" : ", ") << "[" << note.note << ", " << x << ", " << y << ", "
                << ((note.glyph_kind & 0xFFu) != 0 ? 1 : 0) << ", "
                << (selected_ == note.note ? 1 : 0) << "]";
            first = false;
        }
        out << "], \"last_note\": ";
        // Taken from the full list and not from the visible heads, so the id is known before
        // anyone scrolls to that note.
        if (engraving_->engraving.notes.empty()) {
            out << "null";
        } else {
            out << engraving_->engraving.notes.back().note;
        }
        out << ", \"events\": [";
        // The strings come from log and consist of fixed words and numbers, so they go between
        // quotes as they are.
        for (std::size_t i = 0; i < events_.size(); ++i) {
            out << (i ? ", " : "") << "\"" << events_[i] << "\"";
        }
        out << "]";
        return out.str();
    }
};

} // namespace

int main(int argc, char** argv) {
    // Comes first so that the choice of driver is made before run_shell opens a window.
    pin_gl_drivers();
    std::optional<std::string> file;
    bool sample = false;
    uint64_t part = 0;
    std::string report;
    uint16_t permille = 1000;
    uint32_t time_frames = 0;
    // A flag that needs a value is recognised only when another argument follows; otherwise it is
    // passed over like an unknown one.
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--sample") {
            sample = true;
        } else if (flag == "--file" && i + 1 < argc) {
            file = argv[++i];
        } else if (flag == "--part" && i + 1 < argc) {
            part = std::stoull(argv[++i]);
        } else if (flag == "--report" && i + 1 < argc) {
            report = argv[++i];
        } else if (flag == "--zoom" && i + 1 < argc) {
            // Limits the zoom to 55 % to 240 %: a request of 100 becomes 550. Clamping before the
            // cast also keeps large numbers from wrapping in 16 bits.
            permille = static_cast<uint16_t>(std::clamp(std::stoul(argv[++i]), 550ul, 2400ul));
        } else if (flag == "--time-frames" && i + 1 < argc) {
            time_frames = static_cast<uint32_t>(std::stoul(argv[++i]));
        }
    }
    // The comparison is true when both sources are given and when neither is, so exactly one must
    // be named. A report path may be missing only in timing mode, which writes no report.
    if ((report.empty() && time_frames == 0) || sample == file.has_value()) {
        std::fprintf(stderr, "usage: staff_view_probe (--sample | --file PATH) [--part N] "
                             "[--zoom PERMILLE] (--report FILE | --time-frames N)\n");
        return 2;
    }
    // Starts as an empty error because there is no document yet; each branch below replaces it
    // with a document or with the reason for the failure.
    std::expected<ScoreDocument, std::string> document = std::unexpected(std::string());
    if (sample) {
        document = tavrin_engine::domain::open_sample_score(
            tavrin_engine::domain::PlaybackVoice::Piano, std::nullopt);
    } else if (auto opened = tavrin_engine::domain::open_score_file(
                   *file, std::nullopt, tavrin_engine::domain::PlaybackVoice::Piano)) {
        document = std::move(*opened);
    } else {
        document = std::unexpected(opened.error().text());
    }
    if (!document) {
        std::fprintf(stderr, "staff_view_probe: %s\n", document.error().c_str());
        return 1;
    }
    ShellOptions options;
    // The title is copied here because the document is moved into the probe a few lines below.
    options.title = document->title;
    options.inner_size = {WIDTH, HEIGHT};
    options.resizable = false;
    auto app = std::make_unique<Probe>(std::move(*document), part, report, permille, time_frames);
    // The callback runs once the shell has a context, and sets up language, fonts and theme before
    // the probe draws its first frame. It moves the probe out of app, so it can deliver it only
    // once.
    const auto result = run_shell(
        options, [&](Context& ctx) -> std::expected<std::unique_ptr<ShellApp>, std::string> {
            i18n::init_active_language(ctx);
            fonts::install_ui_fonts(ctx);
            fonts::install_music_font(ctx);
            // The theme is set here by hand to Dark with the Indigo accent, so the colours in the
            // report do not depend on saved preferences.
            theme::apply_settings(ctx,
                                  theme::ThemeSettings::make(theme::Appearance::Dark,
                                                             theme::Accent::Indigo, true, false));
            return std::move(app);
        });
    if (!result) {
        std::fprintf(stderr, "staff_view_probe: %s\n", result.error().message().c_str());
        return 1;
    }
    return 0;
}
