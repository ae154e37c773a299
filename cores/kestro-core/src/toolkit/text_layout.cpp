/*
 * Decodes the UTF-8 text of a layout job and turns it into a galley of placed glyphs.
 * layout_galley walks the job's sections and feeds each character to Builder, which collects a
 * row, wraps it at the width and cuts the text at the row limit. While rows are being built, glyph
 * positions are relative to the start of their row and glyph rectangles to their own pen position.
 * A second pass over the finished rows, once their fonts and widths are known, sets heights,
 * baselines and alignment and moves the glyphs to their final places.
 */
#include "text_layout.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

namespace kestro_core::toolkit::detail {

// `pos` must be below text.size(), as the first byte is read unchecked. Each return path moves
// `pos` forward by at least one byte, so a loop that calls this until the end terminates even on
// malformed text.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(pos);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    int len = 0;
    char32_t cp = 0;
    // The lead byte gives the length and the top bits; each continuation byte then adds six bits.
    // For E2 82 AC: 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the view
    // cannot cause a read past it.
    if (pos + len > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < len; ++i) {
        const unsigned char cc = byte(pos + i);
        if ((cc & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point that needs each length, indexed by `len`. It rejects overlong forms: C0
    // 80 decodes to 0, below 0x80. Surrogates and values above 0x10FFFF are refused as well.
    static constexpr char32_t MIN_FOR_LEN[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MIN_FOR_LEN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

namespace {

bool is_space(char32_t c) {
    return c == ' ' || c == '\t' || c == 0x3000;
}

// Korean letters (syllables, compatibility and half-width jamo): Korean puts spaces between
// its words and breaks lines there, as Latin text does.
bool is_hangul(char32_t c) {
    return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x3130 && c <= 0x318F) ||
           (c >= 0xFFA0 && c <= 0xFFDC);
}

// Chinese and Japanese characters (and the full-width forms) allow a break before and after
// them.
bool is_cjk(char32_t c) {
    // Tested first because two of the Hangul ranges, 0x3130-0x318F and 0xFFA0-0xFFDC, lie inside
    // the wider ranges below.
    if (is_hangul(c)) {
        return false;
    }
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

// One entry per section, in section order, so a glyph's `section` indexes both this list and
// galley.formats.
struct SectionFont {
    BakedFont baked;
    float letter_spacing = 0.0f;
};

// Holds the state of the row in progress and appends finished rows to the galley. It keeps
// references to the job and the galley, so both must outlive it.
struct Builder {
    Builder(const LayoutJob& j, Galley& g, float width, uint32_t rows)
        : job(j), galley(g), max_width(width), max_rows(rows) {}

    const LayoutJob& job;
    std::vector<SectionFont> fonts;
    // Told about characters the baked fonts lack.
    FontSystem* system = nullptr;
    float pixels_per_point = 1.0f;
    Galley& galley;
    float max_width;
    uint32_t max_rows;

    // Glyphs not yet handed to the galley; `pen` is where the next one goes. `pen` can lie beyond
    // the last glyph's end when a section starts with leading space.
    std::vector<PlacedGlyph> row;
    float pen = 0.0f;
    // Glyph index after which the row may break (the glyph after a space, or around an
    // East Asian character).
    std::optional<std::size_t> break_at;
    bool stopped = false;

    // Looks up the glyph and its scaled metrics but leaves its x to place(), because add() needs
    // the advance before it knows which row the glyph belongs to.
    PlacedGlyph make_glyph(char32_t ch, uint32_t section, uint32_t byte_index) {
        const SectionFont& sf = fonts[section];
        const ImFont* font = sf.baked.font;
        if (font == nullptr) {
            PlacedGlyph none;
            none.ch = ch;
            none.section = section;
            none.byte_index = byte_index;
            return none; // nothing baked for its family yet
        }
        const ImWchar wc = static_cast<ImWchar>(ch);
        // The lookup without fallback returns null for an absent character, which lets it be
        // counted and demanded from the font system before the fallback glyph stands in for it.
        const ImFontGlyph* g = font->FindGlyphNoFallback(wc);
        if (g == nullptr && ch != '\t') {
            ++galley.missing_glyphs;
            g = font->FallbackGlyph;
            if (system != nullptr && section < galley.formats.size()) {
                system->demand(galley.formats[section].font, pixels_per_point, ch);
            }
        }
        if (ch == '\t') {
            g = font->FindGlyph(' ');
        }
        PlacedGlyph pg;
        pg.ch = ch;
        pg.section = section;
        pg.byte_index = byte_index;
        const float s = sf.baked.scale;
        if (g != nullptr) {
            // A tab takes the advance of four spaces. Letter spacing is added after scaling, so it
            // is not scaled itself: an advance of 10 at scale 0.5 with spacing 2 gives 7.
            pg.advance = g->AdvanceX * s * (ch == '\t' ? 4.0f : 1.0f) + sf.letter_spacing;
            pg.visible = g->Visible != 0 && ch != '\t';
            pg.rect = Rect{{g->X0 * s, g->Y0 * s}, {g->X1 * s, g->Y1 * s}};
            pg.uv = Rect{{g->U0, g->V0}, {g->U1, g->V1}};
        }
        return pg;
    }

    float row_width() const { return pen; }

    void finish_row(bool newline) {
        GalleyRow r;
        r.glyphs = std::move(row);
        r.ends_with_newline = newline;
        galley.rows.push_back(std::move(r));
        // The moved-from vector is cleared to give it a known state, and break_at is dropped
        // because it indexes the row just handed over.
        row.clear();
        pen = 0.0f;
        break_at.reset();
    }

    void place(PlacedGlyph g) {
        g.x = pen;
        pen += g.advance;
        row.push_back(g);
    }

    // Re-places the glyphs of `glyphs` from pen 0.
    void restart_row(std::vector<PlacedGlyph> glyphs) {
        row.clear();
        pen = 0.0f;
        for (auto& g : glyphs) {
            place(g);
        }
    }

    // The row in progress is not in galley.rows yet, hence the + 1: with max_rows 1 the first row
    // is already the last.
    bool at_row_limit() const { return galley.rows.size() + 1 >= max_rows; }

    void add(char32_t ch, uint32_t section, uint32_t byte_index) {
        if (stopped) {
            return;
        }
        if (ch == '\n') {
            if (at_row_limit()) {
                elide();
                return;
            }
            finish_row(true);
            return;
        }
        PlacedGlyph g = make_glyph(ch, section, byte_index);
        const bool space = is_space(ch);
        // Spaces may hang past the width instead of wrapping, and an empty row takes any glyph, so
        // a width of 0 still makes progress. The small tolerance absorbs rounding in the summed
        // advances.
        if (!space && !row.empty() && pen + g.advance > max_width + 1e-3f) {
            // Over the width: wrap, or cut on the last allowed row.
            if (at_row_limit()) {
                // Placed although it does not fit: elide() reads the section from the row's last
                // glyph, and its trimming takes this one off again.
                place(g);
                elide();
                return;
            }
            // Moves the unfinished word to the next row. With glyphs 10 wide and a width of 45,
            // "ab cd" has break_at 3 when d would end at 50: "ab " stays, c restarts at 0 and d
            // follows at 10. If the break lies at the very end of the row, nothing needs carrying
            // and the other branch ends the row as it is.
            if (!job.wrap.break_anywhere && break_at && *break_at > 0 && *break_at < row.size()) {
                std::vector<PlacedGlyph> carry(row.begin() + static_cast<long>(*break_at),
                                               row.end());
                row.resize(*break_at);
                pen = row.empty() ? 0.0f : row.back().x + row.back().advance;
                finish_row(false);
                restart_row(std::move(carry));
            } else {
                finish_row(false);
            }
        }
        // A break at index 0 would leave an empty row behind, so the first glyph of a row sets
        // none before itself.
        if (is_cjk(ch) && !row.empty()) {
            break_at = row.size();
        }
        place(g);
        if (space || is_cjk(ch)) {
            break_at = row.size();
        }
    }

    // Cuts the text on the current row and ends it with the overflow character.
    void elide() {
        // Makes add() ignore further characters, ends the loops in layout_galley and keeps it from
        // appending another row, since this function finishes the last one itself.
        stopped = true;
        galley.elided = true;
        const std::string& overflow = job.wrap.overflow_character;
        if (overflow.empty()) {
            trim_to_width(max_width);
            finish_row(false);
            return;
        }
        std::size_t pos = 0;
        // Just the first code point of the overflow string is used. Its byte index is set to the
        // text's length, so it points at no character of the text.
        const char32_t ch = next_code_point(overflow, pos);
        const uint32_t section =
            row.empty() ? 0 : row.back().section; // the format of the last character kept
        PlacedGlyph ellipsis = make_glyph(ch, section, static_cast<uint32_t>(job.text.size()));
        // Leaves room for the overflow glyph: with a width of 100 and an advance of 12, the kept
        // glyphs end by 88. If that glyph alone is wider than the row, the row empties and it is
        // placed anyway.
        trim_to_width(max_width - ellipsis.advance);
        while (!row.empty() && is_space(row.back().ch)) {
            pen -= row.back().advance;
            row.pop_back();
        }
        place(ellipsis);
        finish_row(false);
    }

    void trim_to_width(float width) {
        while (!row.empty() && row.back().x + row.back().advance > width + 1e-3f) {
            pen = row.back().x;
            row.pop_back();
        }
    }
};

} // namespace

std::shared_ptr<Galley> layout_galley(FontSystem& fonts, const LayoutJob& job,
                                      float pixels_per_point) {
    auto galley = std::make_shared<Galley>();
    galley->text = job.text;
    std::vector<LayoutSection> sections = job.sections;
    // Without sections one default section covers the whole text, so `fonts` has a first entry for
    // the empty rows measured below.
    if (sections.empty()) {
        sections.push_back({0.0f, 0, job.text.size(), TextFormat{}});
    }
    Builder b(job, *galley, job.wrap.max_width > 0.0f ? job.wrap.max_width : 0.0f,
              std::max<uint32_t>(job.wrap.max_rows, 1));
    if (std::isnan(b.max_width)) {
        b.max_width = std::numeric_limits<float>::infinity();
    }
    b.system = &fonts;
    b.pixels_per_point = pixels_per_point;
    for (const auto& s : sections) {
        galley->formats.push_back(s.format);
        b.fonts.push_back(
            {fonts.lookup(s.format.font, pixels_per_point), s.format.extra_letter_spacing});
    }
    for (uint32_t si = 0; si < sections.size() && !b.stopped; ++si) {
        const auto& s = sections[si];
        if (s.leading_space > 0.0f) {
            b.pen += s.leading_space;
        }
        const std::size_t end = std::min(s.byte_end, job.text.size());
        std::size_t pos = std::min(s.byte_begin, end);
        while (pos < end && !b.stopped) {
            const std::size_t at = pos;
            // The view is cut at the section's end but starts at 0, so `pos` and the stored byte
            // index stay offsets into the whole text.
            const char32_t ch = next_code_point(std::string_view(job.text).substr(0, end), pos);
            if (ch > 0xFFFF || ch == '\r') {
                continue; // the text engine holds 16-bit characters only
            }
            // Newlines go through even without a baked font, so the row structure of the text is
            // kept.
            if (b.fonts[si].baked.font == nullptr && ch != '\n') {
                // Its family has nothing baked yet: nothing to draw it with. The rebuild
                // before the next frame takes the characters it will need.
                fonts.demand(s.format.font, pixels_per_point, ch);
                continue;
            }
            b.add(ch, si, static_cast<uint32_t>(at));
        }
    }
    // Also adds the empty row after a trailing newline, and the single empty row of an empty text.
    if (!b.stopped) {
        b.finish_row(false);
    }

    // Vertical placement: each row as high as its tallest font, glyphs on a shared
    // baseline; horizontal alignment inside the wrap width (or the widest row).
    float widest = 0.0f;
    for (const auto& row : galley->rows) {
        float w = 0.0f;
        for (const auto& g : row.glyphs) {
            w = std::max(w, g.x + g.advance);
        }
        widest = std::max(widest, w);
    }
    const float align_width = std::isfinite(b.max_width) ? std::max(b.max_width, 0.0f) : widest;
    const float factor = Align2::factor(job.halign);
    float y = 0.0f;
    Rect bounds = Rect::nothing();
    for (auto& row : galley->rows) {
        float line_height = 0.0f;
        float ascent = 0.0f;
        // An empty row has no glyphs to measure, so it takes the height of the first section's
        // font.
        if (row.glyphs.empty()) {
            const auto& f = b.fonts.front().baked;
            line_height = f.line_height;
            ascent = f.ascent;
        }
        float w = 0.0f;
        for (const auto& g : row.glyphs) {
            const auto& f = b.fonts[g.section].baked;
            line_height = std::max(line_height, f.line_height);
            ascent = std::max(ascent, f.ascent);
            w = std::max(w, g.x + g.advance);
        }
        // With an align width of 200, a row 120 wide and a factor of 0.5, the row starts at 40.
        const float x0 = (align_width - w) * factor;
        for (auto& g : row.glyphs) {
            const auto& f = b.fonts[g.section].baked;
            // Lowers smaller fonts onto the shared baseline: in a row with ascents 20 and 12, the
            // second font's glyphs move down by 8. The x shift comes first because the rectangle
            // is moved by the final g.x.
            const float dy = y + (ascent - f.ascent);
            g.x += x0;
            g.rect = g.rect.translate({g.x, dy});
        }
        row.rect = Rect{{x0, y}, {x0 + w, y + line_height}};
        row.baseline = y + ascent;
        bounds = bounds.union_with(row.rect);
        y += line_height;
    }
    if (galley->rows.empty()) {
        bounds = Rect{};
    }
    galley->rect = bounds;
    return galley;
}

} // namespace kestro_core::toolkit::detail
