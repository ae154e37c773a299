/*
 * Runs the palette query, search and text field editors through one fixture and checks focus,
 * layout, masking, copying and accessibility. A Field is the body of a pass: it shows the chosen
 * editor, asks whether that editor holds the focus, then shows a second editor that can take it.
 * Input given to TestUi is handled by the next run, so the tests alternate input with passes. A
 * Field keeps its text and responses between passes and is therefore handed over with std::ref,
 * since a copy would lose the edits.
 */
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/controls/focus.hpp"
#include "kestro_core/components/text_edit/editor.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace text_editing_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;

namespace {

enum class Kind { Palette, Search, TextField };

const char* name(Kind k) {
    // There is no default branch, so compilers that warn about unhandled enumerators point here
    // when a Kind is added. The return after the switch covers values outside the enumeration.
    switch (k) {
    case Kind::Palette:
        return "palette";
    case Kind::Search:
        return "search";
    case Kind::TextField:
        return "text field";
    }
    return "";
}

// One of the three editors over a fixed rectangle, with a plain editor after it to take
// the focus on Tab.
struct Field {
    Kind kind = Kind::Search;
    std::string text;
    std::string other_text;
    bool enabled = true;
    // This and the next three fields reach only the text field; the palette and search branches
    // ignore them.
    bool secret = false;
    bool revealed = false;
    bool monospace = false;
    float vertical_margin = 4.0f;
    // An area of 240 by 32 px with its vertical centre at y 36, the reference for the alignment
    // checks.
    Rect rect{{20.0f, 20.0f}, {260.0f, 52.0f}};
    Id field = Id::root("field");
    Response response;
    Rect other_rect;
    // Probed inside the pass, right after the editor.
    bool held_in_pass = false;

    // The id that the editor itself uses. The palette is handed this id, but search and text field
    // receive `field` and derive the child id on their own, so "input" and "text" must match
    // theirs. With a mismatch, focus requests and node lookups would miss the editor.
    Id editor() const {
        switch (kind) {
        case Kind::Palette:
            return field.with("query");
        case Kind::Search:
            return field.with("input");
        case Kind::TextField:
            return field.with("text");
        }
        return field;
    }

    void operator()(Ui& ui) {
        // Only the editor under test sits inside this scope; the second editor stays enabled
        // whatever `enabled` says.
        ui.add_enabled_ui(enabled, [&](Ui& u) {
            const Color32 hint = Color32::from_rgb(120, 120, 130);
            switch (kind) {
            case Kind::Palette:
                response = command_palette::show_query_editor(u, text, "Type a command", editor(),
                                                              rect, hint);
                break;
            case Kind::Search:
                response = search_field::show_editor(u, text, "Search", field, 13.0f, rect, hint);
                break;
            case Kind::TextField: {
                text_field::EditorSpec spec;
                spec.monospace = monospace;
                spec.text_size = 13.0f;
                spec.placeholder = "Name";
                spec.secret = secret;
                spec.revealed = revealed;
                spec.field = field;
                spec.vertical_margin = vertical_margin;
                spec.text_rect = rect;
                spec.placeholder_color = hint;
                response = text_field::show_editor(u, text, spec);
                break;
            }
            }
        });
        held_in_pass = controls::holds_focus(ui.ctx(), editor());
        // Moves the second editor away from the fixed rectangle, so that a click on one does not
        // land on the other.
        ui.add_space(80.0f);
        other_rect = text_edit(ui, Id::root("other"), other_text).response.rect;
    }
};

// Gives the editor the focus by code and runs passes until nothing more is due. It returns void
// because ASSERT_TRUE leaves the function with a plain return; a failure ends this helper, not the
// test that called it.
void focus(TestUi& t, Field& f) {
    t.ctx().request_focus(f.editor());
    t.run(std::ref(f));
    t.run_while_due(std::ref(f));
    ASSERT_TRUE(f.response.has_focus) << name(f.kind);
}

std::vector<MeshShape> meshes(const TestUi& t) {
    std::vector<MeshShape> out;
    for (const ClippedShape& s : t.shapes()) {
        // Meshes without vertices draw nothing. Skipping them lets an empty result mean that no
        // text is shown.
        if (const auto* m = std::get_if<MeshShape>(&s.shape); m && !m->vertices.empty()) {
            out.push_back(*m);
        }
    }
    return out;
}

// The editor's drawing: each vertex's position and texture coordinate.
std::vector<std::pair<Vec2, Vec2>> drawn(const TestUi& t) {
    // Two drawings are equal when the same glyphs sit at the same places in the same order, which
    // is how masked text is compared with real bullets.
    std::vector<std::pair<Vec2, Vec2>> out;
    for (const MeshShape& m : meshes(t)) {
        for (const MeshVertex& v : m.vertices) {
            out.emplace_back(v.pos, v.uv);
        }
    }
    return out;
}

constexpr Kind KINDS[] = {Kind::Palette, Kind::Search, Kind::TextField};

} // namespace

TEST(TextEditing, EnterEscapeTabAndTheCaretOnFocus) {
    for (const Kind kind : KINDS) {
        SCOPED_TRACE(name(kind));
        TestUi t;
        Field f;
        f.kind = kind;
        f.text = "abc";
        // The steps below share one Field and build on each other: the text grows from "abc" to
        // "abcX" and then "abcXY". Each step that ends editing is followed by a new focus() call.
        focus(t, f);
        // Focus given by code: the caret is at the end.
        t.type_text("X");
        t.run(std::ref(f));
        EXPECT_EQ(f.text, "abcX");

        // Enter ends editing: the focus is lost in that pass, and the field still counts as
        // focused until the next pass.
        t.key_press(Key::Enter);
        t.run(std::ref(f));
        EXPECT_TRUE(f.response.lost_focus);
        EXPECT_FALSE(f.response.has_focus);
        EXPECT_TRUE(f.held_in_pass);
        t.key_release(Key::Enter);
        t.run(std::ref(f));
        EXPECT_FALSE(f.held_in_pass);
        EXPECT_EQ(f.text, "abcX");

        // Escape gives the focus up and keeps the edit.
        focus(t, f);
        t.type_text("Y");
        t.run(std::ref(f));
        t.key_press(Key::Escape);
        t.run(std::ref(f));
        t.key_release(Key::Escape);
        t.run(std::ref(f));
        EXPECT_FALSE(f.response.has_focus);
        EXPECT_EQ(f.text, "abcXY");

        // Tab inserts nothing and moves the focus on.
        focus(t, f);
        t.key_press(Key::Tab);
        t.run(std::ref(f));
        t.key_release(Key::Tab);
        t.run(std::ref(f));
        // Passes run until none is due, so the move of the focus has settled before it is read.
        t.run_while_due(std::ref(f));
        EXPECT_EQ(f.text, "abcXY");
        EXPECT_EQ(t.ctx().focused(), Id::root("other"));
        EXPECT_FALSE(f.held_in_pass);
    }
}

TEST(TextEditing, FontsMarginsAndAlignment) {
    struct Case {
        Kind kind;
        bool monospace;
        // Expected margin above and below the text. It is 0 for palette and search, which take no
        // margin from the Field.
        float margin;
        // Expected font. The text field always asks for size 13, yet its monospace text is
        // expected at 12.5.
        FontId font;
        bool centred;
    };
    const Case cases[] = {
        {Kind::Palette, false, 0.0f, FontId::proportional(14.5f), false},
        {Kind::Search, false, 0.0f, FontId::proportional(13.0f), true},
        {Kind::TextField, false, 4.0f, FontId::proportional(13.0f), true},
        {Kind::TextField, true, 4.0f, FontId::monospace(12.5f), true},
        {Kind::TextField, true, 2.0f, FontId::monospace(12.5f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.kind));
        TestUi t;
        Field f;
        f.kind = c.kind;
        f.monospace = c.monospace;
        f.vertical_margin = c.margin;
        f.text = "Gg";
        t.run(std::ref(f));
        const Rect r = f.response.rect;
        // The height reveals the font in use, since it must be one row of that font plus both
        // margins: a margin of 4 adds 8 px, a margin of 2 adds 4 px.
        EXPECT_FLOAT_EQ(r.height(), t.ctx().row_height(c.font) + 2.0f * c.margin);
        EXPECT_FLOAT_EQ(r.min.x, f.rect.min.x);
        EXPECT_FLOAT_EQ(r.width(), f.rect.width());
        // Centred editors have their middle at y 36; the palette's editor starts at the top of the
        // rectangle, y 20.
        if (c.centred) {
            EXPECT_NEAR(r.center().y, f.rect.center().y, 0.01f);
        } else {
            EXPECT_FLOAT_EQ(r.min.y, f.rect.min.y);
        }
    }
}

TEST(TextEditing, ADisabledAreaShowsTheTextAndOnlyThePaletteEdits) {
    for (const Kind kind : KINDS) {
        SCOPED_TRACE(name(kind));
        TestUi t;
        Field f;
        f.kind = kind;
        f.enabled = false;
        f.text = "abc";
        t.run(std::ref(f));
        EXPECT_FALSE(meshes(t).empty()) << "the text is shown";
        // A click, and for the palette (which focuses its query when it opens) focus by code.
        t.click(f.rect.center());
        t.run(std::ref(f));
        // The other two kinds get only the click, which must not focus them while disabled.
        if (kind == Kind::Palette) {
            t.ctx().request_focus(f.editor());
        }
        t.run(std::ref(f));
        t.run_while_due(std::ref(f));
        // The same letter is typed for all kinds, so an unchanged "abc" shows that a disabled
        // search or text field ignored real input.
        t.type_text("x");
        t.run(std::ref(f));
        if (kind == Kind::Palette) {
            EXPECT_TRUE(f.response.has_focus);
            EXPECT_EQ(f.text, "abcx");
        } else {
            EXPECT_FALSE(f.response.has_focus);
            EXPECT_EQ(f.text, "abc");
        }
    }
}

TEST(TextEditing, MaskingShowsOneBulletPerCharacter) {
    // What a text field draws for `text`, masked or not.
    const auto draw = [](std::string text, bool secret, bool revealed = false) {
        // A new TestUi for each drawing keeps focus, caret and stored state of one from showing in
        // another.
        TestUi t;
        // The kit's fonts, which hold the bullet.
        fonts::install_ui_fonts(t.ctx());
        // An empty pass comes between installing the fonts and showing the field, so the field's
        // first layout is not also the first pass with new fonts.
        t.run([](Ui&) {});
        Field f;
        f.kind = Kind::TextField;
        f.text = std::move(text);
        f.secret = secret;
        f.revealed = revealed;
        t.run(std::ref(f));
        return drawn(t);
    };
    struct Case {
        const char* text;
        const char* looks_like;
    };
    const Case cases[] = {
        {"abc", "\u2022\u2022\u2022"},
        {"e\u0301", "\u2022\u2022"}, // a letter and its combining accent: two characters
        {"", ""},                    // the placeholder, not bullets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The masked drawing must match, vertex for vertex, that of a plain field holding the
        // bullets: "abc" is compared with three of them. The empty text still draws something, as
        // its placeholder appears in both.
        const auto masked = draw(c.text, true);
        EXPECT_FALSE(masked.empty());
        EXPECT_EQ(masked, draw(c.looks_like, false));
    }
    // `revealed` overrides `secret`: the drawing is the same as that of an ordinary field.
    EXPECT_EQ(draw("abc", true, true), draw("abc", false));

    // The masked text reaches neither the clipboard nor the accessibility log.
    for (const bool secret : {false, true}) {
        TestUi t;
        Field f;
        f.kind = Kind::TextField;
        f.text = "abc";
        f.secret = secret;
        focus(t, f);
        t.set_modifiers(Modifiers::ctrl_only());
        // Everything is selected first, because copying takes the selection and a caret alone
        // would give nothing to copy.
        t.key_press(Key::A, Modifiers::ctrl_only());
        t.run(std::ref(f));
        t.key_release(Key::A, Modifiers::ctrl_only());
        t.run(std::ref(f));
        t.key_press(Key::C, Modifiers::ctrl_only());
        t.run(std::ref(f));
        // Read straight after the pass that handled the C key, because the result describes the
        // last pass only.
        const auto& copied = t.last_result().platform.copied_text;
        EXPECT_EQ(copied, secret ? std::nullopt : std::optional<std::string>("abc"));
        const auto& nodes = t.ctx().accessibility_nodes();
        const auto node = std::find_if(nodes.begin(), nodes.end(),
                                       [&](const AccessNode& n) { return n.id == f.editor(); });
        ASSERT_NE(node, nodes.end());
        // The secret field is announced as a password edit and its node carries no text value,
        // while the plain one exposes its text.
        EXPECT_EQ(node->info.type, secret ? WidgetType::PasswordEdit : WidgetType::TextEdit);
        EXPECT_EQ(node->info.current_text_value.has_value(), !secret);
    }
}

TEST(TextEditing, HoldsFocusAndFocusLeavingInput) {
    TestUi t;
    Field f;
    f.kind = Kind::Search;
    focus(t, f);
    EXPECT_TRUE(f.held_in_pass);
    // Another widget with the focus: not held.
    // A click on the other editor.
    t.click(f.other_rect.center());
    // The click uses `other_rect`, which the passes inside focus() have already filled in.
    t.run(std::ref(f));
    t.run_while_due(std::ref(f));
    EXPECT_EQ(t.ctx().focused(), Id::root("other"));
    EXPECT_FALSE(f.held_in_pass);
    EXPECT_FALSE(controls::holds_focus(t.ctx(), f.editor()));

    // Either pointer button going down, or Tab with or without Shift, counts as input that may
    // take the focus away. A release, another key or no input does not.
    struct Case {
        const char* name;
        std::function<void(TestUi&)> input;
        bool leaving;
    };
    const Case cases[] = {
        {"primary press",
         [](TestUi& u) {
             u.press({5.0f, 5.0f});
         },
         true},
        {"secondary press",
         [](TestUi& u) {
             u.press({5.0f, 5.0f}, PointerButton::Secondary);
         },
         true},
        {"tab", [](TestUi& u) { u.key_press(Key::Tab); }, true},
        {"shift tab", [](TestUi& u) { u.key_press(Key::Tab, Modifiers::shift_only()); }, true},
        {"release",
         [](TestUi& u) {
             u.release({5.0f, 5.0f});
         },
         false},
        {"other key", [](TestUi& u) { u.key_press(Key::A); }, false},
        {"nothing", [](TestUi&) {}, false},
    };
    for (const Case& c : cases) {
        TestUi u;
        c.input(u);
        // Starts as the opposite of the expected value, so the check fails if the pass never sets
        // it.
        bool leaving = !c.leaving;
        u.run([&](Ui& ui) { leaving = controls::focus_leaving_input(ui.ctx()); });
        EXPECT_EQ(leaving, c.leaving) << c.name;
    }
}

TEST(TextEditing, TextFieldInfoFollowsTheStatus) {
    using controls::FieldStatus;
    struct Case {
        const char* name;
        std::vector<FieldStatus> statuses; // one per frame; the last is checked
        std::optional<std::string> description;
        bool invalid;
    };
    const Case cases[] = {
        {"warning without message", {FieldStatus::warning("")}, std::nullopt, false},
        {"warning", {FieldStatus::warning("x")}, "x", false},
        {"error without message", {FieldStatus::error("")}, std::nullopt, true},
        {"error", {FieldStatus::error("Too short")}, "Too short", true},
        {"error then none", {FieldStatus::error("Bad"), FieldStatus::none()}, std::nullopt, false},
        {"valid", {FieldStatus::valid()}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        TestUi t;
        Field f;
        f.kind = Kind::TextField;
        bool published = false;
        // Every status gets a pass of its own on the same field. In "error then none" the second
        // pass has to clear both the description and the invalid flag left by the first.
        for (const FieldStatus& status : c.statuses) {
            t.run([&](Ui& ui) {
                // The editor is shown before its info is published, so its node already exists in
                // this pass when label, description and invalid flag are added to it.
                f(ui);
                published =
                    controls::publish_text_field_info(ui.ctx(), {f.editor(), "Name", status});
            });
        }
        EXPECT_TRUE(published) << c.name;
        const auto& nodes = t.ctx().accessibility_nodes();
        const auto node = std::find_if(nodes.begin(), nodes.end(),
                                       [&](const AccessNode& n) { return n.id == f.editor(); });
        ASSERT_NE(node, nodes.end()) << c.name;
        EXPECT_EQ(node->info.label, "Name") << c.name;
        EXPECT_EQ(node->info.description, c.description) << c.name;
        EXPECT_EQ(node->info.invalid, c.invalid) << c.name;
    }
    // With the tree unread nothing is published.
    TestUi t;
    t.ctx().set_accessibility_active(false);
    Field f;
    // Starts as true, so the false expected below can only come from the call.
    bool published = true;
    const FieldStatus none;
    t.run([&](Ui& ui) {
        f(ui);
        published = controls::publish_text_field_info(ui.ctx(), {f.editor(), "Name", none});
    });
    EXPECT_FALSE(published);
}

TEST(TextEditing, StoredFlags) {
    TestUi t;
    const Id id = Id::root("field").with("ime-composition");
    // A flag that was never stored reads as no value, which differs from a stored false. Callers
    // can tell "unknown" from "off".
    EXPECT_EQ(controls::load_flag(t.ctx(), id), std::nullopt);
    t.ctx().memory().insert_temp<bool>(id, true);
    EXPECT_EQ(controls::load_flag(t.ctx(), id), true);
    t.ctx().memory().insert_temp<bool>(id, false);
    EXPECT_EQ(controls::load_flag(t.ctx(), id), false);
}

} // namespace text_editing_test
