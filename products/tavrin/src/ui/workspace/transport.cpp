/*
 * Turns a session's playback clock and document into the row of playback controls, and key presses
 * into the same kind of commands. show_transport_bar builds the panel and hands its inner row to
 * show_transport_controls. The session is only read: clicks end as entries in the command list or
 * as edits of the view-state draft, so nothing here starts or stops audio directly. The play
 * button and the Space key both ask playback_readiness, which keeps them from disagreeing about
 * whether the score can play.
 */
#include "ui/workspace/transport.hpp"

#include "app/catalog.hpp"
#include "ui/key_input.hpp"
#include "ui/voice_dialog.hpp"
#include "ui/workspace/tempo_control.hpp"

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/components/panel.hpp"
#include "kestro_core/i18n/catalog_format.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/menu/menu_row.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tavrin::ui::workspace {

namespace {

namespace tk = kestro_core::toolkit;
using tk::Key;

} // namespace

// The count also bounds the bar indexes that space_key_command may send: with 4 passes the last
// index is 3.
uint64_t bar_pass_count(const DocumentSession& session) {
    return session.document ? session.document->timeline.bar_spans.size() : 0;
}

PlaybackReadiness playback_readiness(const DocumentSession& session, AudioState audio) {
    return playback_readiness(session.document.get(), audio);
}

// The first obstacle met gives the reason, so a score with nothing prepared reports that even when
// the audio is off as well. The keys are views of string literals and stay valid after the return.
PlaybackReadiness playback_readiness(const tavrin_engine::domain::ScoreDocument* document,
                                     AudioState audio) {
    if (document == nullptr) {
        return {false, {}};
    }
    if (document->playback_prepared == 0) {
        return {false, "footer.no_take"};
    }
    switch (audio) {
    case AudioState::Off:
        return {false, "footer.no_device"};
    case AudioState::Running:
        return {true, {}};
    default:
        return {false, "footer.opening_audio"};
    }
}

// The 0.05 s slack accepts a clock that halts just short of the end: with a total of 10.0, an
// elapsed 9.96 counts as the end and 9.90 does not. Requiring a positive total keeps a clock at 0
// of 0 from counting as finished.
bool clock_at_end(const PlaybackClock& clock) {
    return clock.playing == 0 && clock.total_seconds > 0.0 &&
           clock.elapsed_seconds + 0.05 >= clock.total_seconds;
}

std::string play_time_text(double seconds) {
    uint64_t whole = 0;
    // Infinity fails the finite test and gives 0, as NaN and negative values do; only finite
    // values can saturate.
    if (std::isfinite(seconds) && seconds > 0.0) {
        // 2^64 as a double: anything at or above it saturates.
        constexpr double limit = 18446744073709551616.0;
        // The comparison has to come before the cast, because converting a double of 2^64 or more
        // to uint64_t is undefined behaviour.
        whole = seconds >= limit ? std::numeric_limits<uint64_t>::max()
                                 : static_cast<uint64_t>(std::floor(seconds));
    }
    char text[48];
    // Minutes are not split into hours: 3725.9 floors to 3725, which is 62 minutes and 5 seconds.
    // A saturated value prints 18 digits of minutes, 21 characters in all, which fits the buffer.
    std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
    return text;
}

// Tests Space, then Right, then Left, and returns at the first press that decides, so one call
// yields at most one command.
std::optional<UiCommand> space_key_command(tk::Context& ctx, const DocumentSession& session,
                                           AudioState audio, bool blocked) {
    const uint64_t passes = bar_pass_count(session);
    if (blocked || !session.document || session.wait.has_value() || passes == 0) {
        return std::nullopt;
    }
    // Readiness stands left of the &&, so the press is not taken while the score cannot play; the
    // other order would swallow Space without effect.
    if (playback_readiness(session, audio).can_play && take_exact_press(ctx, Key::Space, {})) {
        return session.playback_clock().playing != 0 ? UiCommand::pause() : UiCommand::play();
    }
    const std::optional<uint64_t> playing = session.playing_bar();
    // Stepping needs bar passes but no running audio, so the arrows work even when Space does
    // nothing.
    if (take_exact_press(ctx, Key::ArrowRight, {})) {
        if (!playing) {
            return UiCommand::go_to_bar(0);
        }
        // On the last pass the press is taken but gives no command: with 4 passes, index 3 stops
        // here while index 2 goes on to 3.
        if (*playing + 1 >= passes) {
            return std::nullopt;
        }
        return UiCommand::go_to_bar(*playing + 1);
    }
    if (take_exact_press(ctx, Key::ArrowLeft, {})) {
        // At bar 0, or with no current bar, the press is used up without a command. The test also
        // keeps the unsigned index from wrapping below 0.
        if (playing && *playing > 0) {
            return UiCommand::go_to_bar(*playing - 1);
        }
    }
    return std::nullopt;
}

float show_transport_bar(tk::Ui& area, const DocumentSession& session, AudioState audio,
                         app::ViewState& draft, std::vector<UiCommand>& commands) {
    const kestro_core::theme::Theme theme = kestro_core::theme::current(area);
    namespace panel = kestro_core::components::panel;
    panel::PanelConfig config;
    config.side = panel::Side::Bottom;
    config.id = tk::Id::root("tavrin_transport");
    config.default_size = TRANSPORT_HEIGHT;
    config.min_size = 20.0f;
    config.max_size = TRANSPORT_HEIGHT;
    config.frame = {{16.0f, 16.0f, 6.0f, 6.0f}, theme.surface, tk::Stroke::none()};
    const tk::Response response = panel::show(area, config, [&](tk::Ui& inner) {
        // The row stays at least 200 px wide even in a narrower panel. Its 28 px height is the 40
        // px bar less two margins of 6 px.
        const float width = std::max(inner.available_width(), 200.0f);
        tk::Ui row = inner.new_child(
            tk::UiBuilder()
                .with_id_salt("transport-row")
                .with_max_rect(tk::Rect::from_min_size(inner.cursor(), {width, 28.0f}))
                .with_layout(tk::Layout::left_to_right(tk::Align::Center)));
        studio::show_transport_controls(row, session, audio, draft, commands);
    });
    // The border is painted after the panel because the panel's final rectangle is known only from
    // its response.
    const tk::Rect r = response.rect;
    area.painter().line_segment(r.left_top(), r.right_top(), {1.0f, theme.border});
    return r.height();
}

} // namespace tavrin::ui::workspace

namespace tavrin::ui::studio {

namespace {

namespace tk = kestro_core::toolkit;
namespace button = kestro_core::button;
using kestro_core::icons::Icon;
using workspace::AudioState;

// A time of the readout, reported to the accessibility layer as a label.
void time_label(tk::Ui& ui, const std::string& text, tk::Color32 colour) {
    const tk::FontId font = ui.style().font(tk::TextStyle::Monospace);
    const tk::Response r = tk::label_job(ui, tk::LayoutJob::simple(text, font, colour));
    if (ui.ctx().wants_widget_info(r)) {
        tk::WidgetInfo info;
        info.type = tk::WidgetType::Label;
        info.enabled = ui.is_enabled();
        info.label = text;
        ui.ctx().widget_info(r, std::move(info));
    }
}

} // namespace

void show_transport_controls(tk::Ui& ui, const tavrin_engine::domain::DocumentSession& session,
                             AudioState audio, app::ViewState& draft,
                             std::vector<UiCommand>& commands) {
    tk::Context& ctx = ui.ctx();
    const kestro_core::theme::Theme theme = kestro_core::theme::current(ui);
    const kestro_core::i18n::Catalog catalog = app::app_catalog(ctx);
    // One reading of the clock serves the whole row, so the icon, label, command and times of a
    // pass agree.
    const tavrin_engine::domain::PlaybackClock clock = session.playback_clock();
    const bool playing = clock.playing != 0;
    // Unlike the Space key, the buttons do not ask for bar passes; a running job disables both.
    const bool enabled =
        workspace::playback_readiness(session, audio).can_play && !session.wait.has_value();

    // Play or pause, and stop.
    ui.add_enabled_ui(enabled, [&](tk::Ui& buttons) {
        buttons.horizontal([&](tk::Ui& row) {
            std::string_view label_key = "transport.play";
            if (playing) {
                // Only a stopped clock reaches this test, and it changes just the label: a click
                // still sends play.
                label_key = "transport.pause";
            } else if (workspace::clock_at_end(clock)) {
                label_key = "transport.replay";
            }
            const std::string hover =
                std::string(catalog.text(label_key)) + " (" +
                std::string(kestro_core::i18n::kit_text(ctx, "keyboard.space")) + ")";
            button::IconButtonSpec play;
            play.label = hover;
            play.icon = playing ? Icon::Pause : Icon::Play;
            play.kind = button::ButtonKind::Quiet;
            play.selected = playing;
            if (button::show_icon(row, play).clicked()) {
                commands.push_back(playing ? UiCommand::pause() : UiCommand::play());
            }
            // Stop sits in the same enabled scope as play, so it is disabled whenever play is.
            button::IconButtonSpec stop;
            stop.label = catalog.text("transport.stop");
            stop.icon = Icon::Stop;
            stop.kind = button::ButtonKind::Quiet;
            if (button::show_icon(row, stop).clicked()) {
                commands.push_back(UiCommand::stop());
            }
        });
    });
    ui.add_space(6.0f);

    // The time readout.
    const tk::Layout readout_layout = ui.layout().main_dir == tk::Direction::RightToLeft
                                          ? tk::Layout::right_to_left()
                                          : tk::Layout::left_to_right();
    ui.with_layout(readout_layout, [&](tk::Ui& readout) {
        // The shared style is const, so a copy is changed and set on the inner ui to narrow the
        // gaps there.
        tk::Style style = readout.style();
        style.spacing.item_spacing.x = 4.0f;
        readout.set_style(std::make_shared<const tk::Style>(style));
        time_label(readout, workspace::play_time_text(clock.elapsed_seconds), theme.text);
        tk::label(readout, "/");
        time_label(readout, workspace::play_time_text(clock.total_seconds), theme.muted_text);
    });
    ui.add_space(8.0f);

    // The bar button.
    const bool bar_enabled = !session.wait.has_value() && workspace::bar_pass_count(session) > 0;
    const std::string bar_number = session.playing_bar_number().value_or("—");
    const kestro_core::i18n::FormatArgument bar_argument{"bar", bar_number};
    const std::string bar_label = catalog.format("bar.current", std::span(&bar_argument, 1));
    ui.add_enabled_ui(bar_enabled, [&](tk::Ui& area) {
        button::ButtonSpec spec;
        spec.label = bar_label;
        spec.kind = button::ButtonKind::Quiet;
        spec.trailing_icon = Icon::ChevronDown;
        const tk::Response response = button::show(area, spec);
        // The shortcut is built only for the tooltip text; this function reads no keys.
        const tk::KeyboardShortcut ctrl_g{tk::Modifiers::ctrl_only(), tk::Key::G};
        tk::on_hover_text(area, response,
                          std::string(catalog.text("bar.go")) + " (" + tk::format_shortcut(ctrl_g) +
                              ")");
        if (response.clicked()) {
            // The click queues no command; it only sets the query in the draft.
            draft.bar_query = std::string{};
        }
    });

    // Tempo and voice.
    ui.horizontal([&](tk::Ui& group) {
        tk::Style style = group.style();
        style.spacing.item_spacing.x = 6.0f;
        group.set_style(std::make_shared<const tk::Style>(style));
        workspace::show_tempo_control(group, session, draft, commands);
        kestro_core::components::controls::toolbar_separator(group);
        workspace::show_voice_button(group, draft);
    });
}

} // namespace tavrin::ui::studio
