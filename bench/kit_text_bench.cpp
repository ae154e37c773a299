// The kit's text and theme lookups as every control asks for them each frame: the kit
// text of the catalog's last key in each language (a linear scan of 121 keys, and of the
// language's table first), a plural with two arguments, `theme::current` under three
// nested scoped themes, and the layout of "value.edit_hint" wrapped at 240 points (from
// the layout cache, and laid out afresh).
//
//   build/bench/bench/kit_text_bench
#include <benchmark/benchmark.h>

#include <string>

#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

using namespace kestro_core;
using toolkit::TestUi;
using toolkit::Ui;

namespace {

constexpr const char* LAST_KEY = "roll.strip";

void BM_KitTextLastKey(benchmark::State& state) {
    TestUi t;
    i18n::set_active_language(t.ctx(), static_cast<i18n::Language>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(i18n::kit_text(t.ctx(), LAST_KEY).data());
    }
}
BENCHMARK(BM_KitTextLastKey)->DenseRange(0, 9)->Unit(benchmark::kNanosecond);

void BM_PluralWithTwoArguments(benchmark::State& state) {
    TestUi t;
    i18n::set_active_language(t.ctx(), i18n::Language::Russian);
    const i18n::Catalog catalog = i18n::kit_catalog(t.ctx());
    const i18n::PluralKeys keys{"command.count.other", "command.count.one", "command.count.few",
                                "command.count.many"};
    const i18n::FormatArgument args[] = {{"product", "Tavrin"}, {"version", "0.1.3"}};
    uint64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(catalog.plural(keys, n++ % 1000, args));
    }
}
BENCHMARK(BM_PluralWithTwoArguments)->Unit(benchmark::kNanosecond);

void BM_ThemeCurrentUnderThreeScopes(benchmark::State& state) {
    TestUi t;
    theme::install(theme::Theme::dark_preset(), t.ctx());
    t.run([&](Ui& ui) {
        theme::with_scoped_theme(ui, theme::Theme::light_preset(), [&](Ui& a) {
            theme::with_scoped_theme(a, theme::Theme::dark_preset(), [&](Ui& b) {
                theme::with_scoped_theme(b, theme::Theme::light_preset(), [&](Ui& c) {
                    c.horizontal([&](Ui& row) {
                        for (auto _ : state) {
                            benchmark::DoNotOptimize(theme::current(row));
                        }
                    });
                });
            });
        });
    });
}
BENCHMARK(BM_ThemeCurrentUnderThreeScopes)->Unit(benchmark::kNanosecond);

toolkit::LayoutJob edit_hint_job(toolkit::Context& ctx, float width) {
    return toolkit::LayoutJob::simple(std::string(i18n::kit_text(ctx, "value.edit_hint")),
                                      toolkit::FontId::proportional(13.0f),
                                      toolkit::Color32::white(), width);
}

// Fonts installed and the 13-point size baked before measuring.
void prepare(TestUi& t) {
    fonts::install_ui_fonts(t.ctx());
    for (int i = 0; i < 2; ++i) {
        t.run([](Ui& ui) { ui.ctx().layout(edit_hint_job(ui.ctx(), 240.0f)); });
        t.advance_time(1.0);
    }
}

void BM_LayoutEditHintCached(benchmark::State& state) {
    TestUi t;
    prepare(t);
    t.run([&](Ui& ui) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(ui.ctx().layout(edit_hint_job(ui.ctx(), 240.0f)));
        }
    });
}
BENCHMARK(BM_LayoutEditHintCached)->Unit(benchmark::kMicrosecond);

// One frame per iteration; four widths taken in turn are each evicted from the cache before
// their next turn, so every frame lays the text out afresh. BM_EmptyFrame is the frame alone.
void BM_LayoutEditHintFresh(benchmark::State& state) {
    TestUi t;
    prepare(t);
    int k = 0;
    for (auto _ : state) {
        const float width = 240.0f + 0.001f * static_cast<float>(k++ % 4);
        t.run([&](Ui& ui) {
            benchmark::DoNotOptimize(ui.ctx().layout(edit_hint_job(ui.ctx(), width)));
        });
    }
}
BENCHMARK(BM_LayoutEditHintFresh)->Unit(benchmark::kMicrosecond);

void BM_EmptyFrame(benchmark::State& state) {
    TestUi t;
    prepare(t);
    for (auto _ : state) {
        t.run([](Ui&) {});
    }
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

} // namespace
