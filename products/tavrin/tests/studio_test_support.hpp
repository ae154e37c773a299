#pragma once

// What the studio pane's tests share: the English catalog, reading controls and texts of the
// last frame, and the pane drawn headless over a session.
#include "app/catalog.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/studio_pane.hpp"

#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "score_core/model/score.hpp"
#include "score_core/validate/proofread.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace studio_test {

namespace tk = kestro_core::toolkit;
using tavrin::ui::UiCommand;

inline kestro_core::i18n::Catalog english() {
    return kestro_core::i18n::Catalog{tavrin::app::app_english_entries(),
                                      tavrin::app::app_translations(),
                                      kestro_core::i18n::Language::English};
}

// The controls of the last presented frame with this label, in drawing order.
inline std::vector<const tk::AccessNode*> nodes(tk::TestUi& ui, std::string_view label) {
    std::vector<const tk::AccessNode*> out;
    for (const tk::AccessNode& n : ui.ctx().accessibility_nodes()) {
        if (n.info.label && *n.info.label == label) {
            out.push_back(&n);
        }
    }
    return out;
}

// Whether the last presented frame drew exactly this text.
inline bool drew(tk::TestUi& ui, std::string_view text) {
    for (const auto& shape : ui.shapes()) {
        if (const auto* t = std::get_if<tk::TextShape>(&shape.shape)) {
            if (t->galley->text == text) {
                return true;
            }
        }
    }
    return false;
}

// The labels of a row, in order.
inline std::vector<std::string> labels(const tavrin::ui::studio::ButtonRow& row) {
    std::vector<std::string> out;
    for (const auto& entry : row) {
        out.push_back(entry.label);
    }
    return out;
}

// The control of a row with this label.
inline const tavrin::ui::studio::ButtonModel& item(const tavrin::ui::studio::ButtonRow& row,
                                                   std::string_view label) {
    for (const auto& entry : row) {
        if (entry.label == label) {
            return entry;
        }
    }
    ADD_FAILURE() << "no control " << label;
    return row.front();
}

// A session with `score` open as its document and the score's proofreading findings.
struct StudioSession {
    tavrin_engine::domain::DocumentSession session;

    explicit StudioSession(score_core::model::Score score) {
        session.findings = score_core::validate::proofread::find_issues(score);
        auto built = tavrin_engine::domain::ScoreDocument::build(
            std::move(score), "studio.musicxml", std::nullopt,
            tavrin_engine::domain::PlaybackVoice::Piano, 0);
        EXPECT_TRUE(built.has_value());
        session.document =
            std::make_unique<tavrin_engine::domain::ScoreDocument>(std::move(*built));
    }
    void select(std::optional<uint64_t> id) { session.document->focus_note = id; }
    void busy(tavrin_engine::domain::JobKind kind) {
        session.wait = 7;
        session.job_kind = kind;
    }
    void resolve(std::size_t index) {
        session.dismiss_finding_key(session.finding_key(session.findings[index]));
    }
};

// The studio pane over `session` in a tall, narrow headless window.
struct PaneHarness {
    tk::TestUi ui{[] {
        tk::TestUiOptions options;
        options.screen_size = {420.0f, 1400.0f};
        return options;
    }()};
    tavrin_engine::domain::DocumentSession* session = nullptr;
    tavrin::app::ViewState draft;
    uint64_t part = 0;
    uint64_t bar = 0;
    std::optional<tavrin::ui::workspace::PageTexture> texture;
    // Runs each command the frames push, as the frame would (none: they are only returned).
    std::function<void(const UiCommand&)> runner;

    explicit PaneHarness(tavrin_engine::domain::DocumentSession& s) : session(&s) {
        tavrin::ui::install_text_styles(ui.ctx());
    }

    // One frame; the commands of its kept pass.
    std::vector<UiCommand> frame() {
        std::vector<UiCommand> out;
        ui.run([&](tk::Ui& root) {
            out.clear();
            tavrin::ui::workspace::StudioPaneInputs inputs;
            inputs.session = session;
            inputs.document = session->document.get();
            inputs.page_texture = texture;
            inputs.part = part;
            inputs.editor_bar = bar;
            tavrin::ui::workspace::show_studio_pane(root, inputs, draft, out);
        });
        if (runner) {
            for (const UiCommand& command : out) {
                runner(command);
            }
        }
        return out;
    }
    // A few frames, until the remembered widths settle and nothing more is due.
    std::vector<UiCommand> frames() {
        std::vector<UiCommand> all;
        for (int i = 0; i < 8; ++i) {
            const std::vector<UiCommand> more = frame();
            all.insert(all.end(), more.begin(), more.end());
            if (i >= 2 && !ui.repaint_due()) {
                break;
            }
        }
        return all;
    }
    bool has(std::string_view label) { return !nodes(ui, label).empty(); }
    const tk::AccessNode* node(std::string_view label) {
        const auto found = nodes(ui, label);
        return found.empty() ? nullptr : found.front();
    }
    bool drew(std::string_view text) { return studio_test::drew(ui, text); }
    // Clicks the control and returns the commands of the frames that follow.
    std::vector<UiCommand> click(std::string_view label) {
        const tk::AccessNode* found = node(label);
        if (found == nullptr) {
            ADD_FAILURE() << "no control " << label;
            return {};
        }
        ui.click(found->rect.center());
        return frames();
    }
};

} // namespace studio_test
