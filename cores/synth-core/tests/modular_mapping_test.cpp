// A running modular instrument takes a re-mapped program of the same shape between blocks:
// the refusals and their texts, what a successful install changes and keeps, the credit moves
// between the record and the instrument, and the engine's continuation path.
#include "synth_core/modular/host/instrument/staged_storage.hpp"
#include "synth_core/modular/host/mapping/mapping_install.hpp"

#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/nodes/modulation/overlay.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/mapping_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace modular_mapping_test {

namespace {

using dsp_core::memory::Reservation;
using dsp_core::memory::ResourcePool;
using dsp_core::memory::StorageSize;
using synth_core::instrument::MappingContinuationError;
using synth_core::instrument::MappingContinuationRequest;
using synth_core::instrument::MappingInstallData;
using synth_core::modular::host::MappingInstall;
using synth_core::modular::host::ModularInstrument;
using synth_core::modular::host::ModularUpdate;
namespace update = synth_core::modular::host::update;
namespace mapping = synth_core::modular::host::mapping;
namespace performance = synth_core::modular::performance;
using synth_core::modular::patch::ParameterKey;
using synth_core::modular::storage::ModularProgram;
using synth_core::testing::MappingFixture;
using Program = dsp_core::memory::Shared<ModularProgram>;

constexpr uint64_t VOICES = 4;
// Index of the vca among the program's nodes, and also its row in the effective parameter matrix.
constexpr std::size_t VCA = 1;

// These texts are compared in full, so a test can tell which group of checks refused a record: its
// source, its credits or its control updates.
const std::string WRONG_SOURCE = "mapping continuation belongs to a different installed source";
const std::string INCOMPATIBLE = "mapping continuation has an incompatible runtime owner or layout";
const std::string INVALID = "mapping continuation contains invalid authored control updates";

// The running program: the vca's bias carries an overlay.
ModularProgram running_program() {
    // Starting with an overlay means an install has to exchange one that voices already hold, not
    // just fill an empty place.
    ModularProgram p = synth_core::testing::sine_vca_program(0.25f);
    synth_core::testing::add_silent_modulation(p, VCA, {1});
    return p;
}

// The re-mapped one: macro depth 0.5, and routes to the vca's bias and curve.
ModularProgram remapped_program() {
    // The doubled depth shows up in the effective gain, and the second route makes the new storage
    // larger than the old, so both changes can be measured.
    ModularProgram p = synth_core::testing::sine_vca_program(0.5f);
    synth_core::testing::add_silent_modulation(p, VCA, {1, 2});
    return p;
}

// Members are destroyed in reverse order, so the instrument goes before the pool it may draw its
// credit from.
struct Running {
    ResourcePool pool = ResourcePool::create({uint64_t{1} << 30, uint64_t{1} << 20});
    std::unique_ptr<ModularInstrument> instrument;

    // With reserved set, the instrument holds a credit on the pool. Without it there is no credit,
    // and the staged argument has no effect.
    explicit Running(bool reserved, uint64_t voices = VOICES, bool staged = false) {
        const Program program = Program::create(std::nullopt, running_program());
        auto built =
            reserved ? ModularInstrument::build_reserved(program, 48000.0f, voices, pool, staged)
                     : ModularInstrument::build(program, 48000.0f, voices);
        EXPECT_TRUE(built.has_value());
        instrument = std::move(*built);
    }
    // Prepares a record against the instrument as it stands now. If staged storage exists, the
    // record covers both banks, so staged storage must be enabled before this call.
    std::unique_ptr<MappingInstall> record() const {
        return MappingFixture::prepare(*instrument, remapped_program(), {VCA},
                                       instrument->staged() != nullptr);
    }
};

// Packs the node id with the key of the node's first catalog parameter, the gain, into the address
// form that a Parameter32 update carries.
uint64_t vca_gain_address(const ModularProgram& program) {
    const auto catalog =
        synth_core::modular::nodes::parameter_catalog(program.nodes[VCA].compiled.kind);
    return ParameterKey{{program.nodes[VCA].id}, catalog[0].key}.pack();
}

// What a refused call must leave as it was.
struct Snapshot {
    // Programs and overlays are kept as addresses, so replacing one by an equal copy also counts
    // as a change.
    const ModularProgram* program;
    std::vector<const void*> overlays;
    synth_core::modular::storage::ParameterMatrix effective;
    StorageSize credit;
    StorageSize used;
    bool installed;

    static Snapshot of(const Running& r, const MappingInstall& record) {
        Snapshot s{&*r.instrument->program(), {}, r.instrument->effective(), {}, r.pool.used(),
                   record.installed};
        for (const auto& v : r.instrument->voices().polyphonic()->voices()) {
            s.overlays.push_back(v.voice.nodes[VCA].overlay.get());
        }
        // An instrument built without a credit leaves this size at zero, which then compares equal
        // before and after.
        if (const Reservation* credit = r.instrument->reservation()) {
            s.credit = credit->size();
        }
        return s;
    }
    bool operator==(const Snapshot&) const = default;
};

// Both the preflight and the install must give the same error for a spoiled record, and neither
// may alter the instrument, the pool's use or the record's installed mark.
TEST(MappingInstallation, RefusalsNameTheirCauseAndChangeNothing) {
    struct Case {
        const char* what;
        bool reserved;
        std::function<void(MappingInstall&, Running&)> change;
        std::string text;
    };
    // The old claim is dropped before the new one is taken, so the pool does not carry both at
    // once.
    const auto claim_with = [](MappingInstall& r, StorageSize size) {
        r.mapping_claim.reset();
        r.mapping_claim = r.pool->reserve(size).value();
    };
    // Each row spoils a freshly prepared record. The rows run from source mismatches through bad
    // control updates to credit mismatches, and the last one is a size that cannot be subtracted.
    const Case cases[] = {
        {"installed before", true, [](MappingInstall& r, Running&) { r.installed = true; },
         WRONG_SOURCE},
        {"another sample rate", true, [](MappingInstall& r, Running&) { r.sample_rate = 44100.0f; },
         WRONG_SOURCE},
        {"staged without staged storage", true,
         [](MappingInstall& r, Running&) {
             // The staged program handle is supplied as well, so the record does not lack it. The
             // instrument was built without staged storage and has no second bank to match.
             r.staged = true;
             r.staged_program = r.new_program.clone();
         },
         WRONG_SOURCE},
        {"an element short", true, [](MappingInstall& r, Running&) { r.voice_elements.pop_back(); },
         WRONG_SOURCE},
        {"another old program", true,
         [](MappingInstall& r, Running&) { r.old_program = &*r.new_program; }, WRONG_SOURCE},
        {"no live program handle", true,
         [](MappingInstall& r, Running&) { r.live_program.reset(); }, WRONG_SOURCE},
        {"an element on another program", true,
         [](MappingInstall& r, Running&) {
             // One element out of four is enough for refusal, so the voice elements have to be
             // checked individually and not just by the first.
             r.voice_elements[2].program = Program::create(std::nullopt, remapped_program());
         },
         WRONG_SOURCE},
        {"an overlay missing for a routed row", true,
         [](MappingInstall& r, Running&) { r.voice_elements[3].overlays[0].reset(); },
         WRONG_SOURCE},
        {"an overlay per target short", true,
         [](MappingInstall& r, Running&) { r.voice_elements[1].overlays.clear(); }, WRONG_SOURCE},
        {"a new program of another shape", true,
         [](MappingInstall& r, Running&) {
             // The live handle is pointed at the altered program too. The two handles still agree,
             // which leaves the changed parameter count as the difference.
             ModularProgram other = *r.new_program;
             other.nodes[VCA].stored_parameter_count += 1;
             r.new_program = Program::create(std::nullopt, std::move(other));
             r.live_program = r.new_program.clone();
         },
         WRONG_SOURCE},
        {"a parameter above its catalog range", true,
         [](MappingInstall& r, Running&) {
             r.control_updates = {
                 ModularUpdate{update::Parameter32{4.5f, vca_gain_address(*r.new_program)}}};
         },
         INVALID},
        {"a binary64 macro under binary32 mapping", true,
         [](MappingInstall& r, Running&) {
             // Macro64 takes the value before the id, the reverse of Macro32. Macro 1 exists in
             // this program, so the number width is what is wrong here.
             r.control_updates = {ModularUpdate{update::Macro64{0.5, 1}}};
         },
         INVALID},
        {"a macro the program lacks", true,
         [](MappingInstall& r, Running&) {
             // Macro32 takes the id first, so this asks for macro 9 with the value 0.5.
             r.control_updates = {ModularUpdate{update::Macro32{9, 0.5f}}};
         },
         INVALID},
        {"an update that is not a parameter or macro", true,
         [](MappingInstall& r, Running&) {
             r.control_updates = {ModularUpdate{update::Tuning{1.0f, 0.0f, std::nullopt}}};
         },
         INVALID},
        {"a monophonic settings delta for a pool", true,
         [](MappingInstall& r, Running&) {
             r.settings_delta =
                 performance::PerformanceUpdate{performance::PerformanceUpdate::PlayMode{
                     synth_core::modular::patch::MonoConfig{}}};
         },
         INVALID},
        {"a claim but no credit", false,
         [](MappingInstall& r, Running& run) {
             // A claim of size zero is still a claim. Without a credit the record must have no
             // claim at all, not merely an empty one.
             r.mapping_claim = run.pool.reserve({0, 0}).value();
         },
         INCOMPATIBLE},
        {"a claim one byte larger", true,
         [&](MappingInstall& r, Running&) {
             // The claim has to equal the new size exactly. A larger one is refused even though it
             // would cover the need, since the install must leave nothing behind in it.
             claim_with(r, {r.new_size.bytes + 1, r.new_size.allocations});
         },
         INCOMPATIBLE},
        {"a retired claim that holds something", true,
         [](MappingInstall& r, Running&) {
             // This claim has to start empty because the install moves the retired share into it.
             // Anything already there would make its final size wrong.
             r.retired_claim = r.pool->reserve({1, 0}).value();
         },
         INCOMPATIBLE},
        {"claims on another pool", true,
         [](MappingInstall& r, Running&) {
             // The foreign claim is empty, as a retired claim should be, so the pool it belongs to
             // is the remaining difference.
             const ResourcePool other = ResourcePool::create({1 << 20, 1 << 10});
             r.retired_claim = other.reserve({}).value();
         },
         INCOMPATIBLE},
        {"no staged retired claim", true,
         [](MappingInstall& r, Running&) { r.staged_retired_claim.reset(); }, INCOMPATIBLE},
        {"a retired credit larger than the live one", true,
         [](MappingInstall& r, Running& run) {
             // One byte more than the whole credit cannot be taken out of it. The refusal has to
             // come before the subtraction, which would otherwise pass below zero in unsigned
             // arithmetic.
             r.retired_size = {run.instrument->reservation()->size().bytes + 1, 0};
         },
         std::string("synthesis storage does not match a valid construction shape")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new instrument and pool for each row keep one case from affecting the next.
        Running run(c.reserved);
        run.instrument->note_on(69, 0.0f, 0.8f);
        std::unique_ptr<MappingInstall> record = run.record();
        c.change(*record, run);
        // Taken after the row's change, because that change may itself reserve from the pool or
        // set the installed mark. Later differences then come from the two calls.
        const Snapshot before = Snapshot::of(run, *record);
        const auto preflight = run.instrument->preflight_mapping(*record);
        ASSERT_FALSE(preflight.has_value());
        EXPECT_EQ(preflight.error().message(), c.text);
        // The install is called in spite of the failed preflight, so it has to repeat the checks
        // itself and cannot rely on the caller.
        const auto install = run.instrument->install_mapping(*record);
        ASSERT_FALSE(install.has_value());
        EXPECT_EQ(install.error(), preflight.error());
        EXPECT_TRUE(Snapshot::of(run, *record) == before);
    }
}

TEST(MappingInstallation, WithoutACreditARecordWithoutClaimsInstalls) {
    Running run(false);
    std::unique_ptr<MappingInstall> record = run.record();
    // For an instrument without a credit the fixture prepares no mapping claim, which is the form
    // the credit check accepts.
    EXPECT_FALSE(record->mapping_claim.has_value());
    EXPECT_TRUE(run.instrument->preflight_mapping(*record).has_value());
    EXPECT_TRUE(run.instrument->install_mapping(*record).has_value());
    // Installed once only.
    const auto again = run.instrument->install_mapping(*record);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), WRONG_SOURCE);
}

// The install is an exchange: what the instrument gives up ends in the record, and what the record
// brought ends in the instrument. Most checks below look at both sides of that exchange.
TEST(MappingInstallation, VoicesGoOnUnderTheNewProgramAndTheRecordKeepsTheOld) {
    Running run(true);
    ModularInstrument& m = *run.instrument;
    m.note_on(69, 0.0f, 0.8f);
    m.note_on(76, 0.0f, 0.8f);
    std::vector<float> left(480, 0.0f);
    std::vector<float> right(480, 0.0f);
    m.render(left, right);
    const ModularProgram* old_program = &*m.program();
    const double old_gain = m.effective().rows[VCA].at(0).as_binary64();
    EXPECT_EQ(old_gain, double{0.25f});

    std::unique_ptr<MappingInstall> record = run.record();
    // Different sizes are needed here. With equal ones the credit would end at the same size even
    // if nothing had moved.
    ASSERT_GT(record->new_size.bytes, record->retired_size.bytes);
    // The update travels with the record, so the new depth and the new macro value take effect in
    // the same install.
    record->control_updates = {ModularUpdate{update::Macro32{1, 0.75f}}};
    // This address and the old overlays' are noted before the install, because afterwards the
    // record's handles no longer lead to the same objects.
    const ModularProgram* next = &*record->new_program;
    std::vector<const void*> old_overlays;
    for (const auto& v : m.voices().polyphonic()->voices()) {
        old_overlays.push_back(v.voice.nodes[VCA].overlay.get());
    }
    const StorageSize used = run.pool.used();
    const StorageSize credit = m.reservation()->size();
    {
        // Frees count as well as allocations, so the install may not release the old program or
        // overlays. It has to hand them to the record, whose owner can drop them later.
        base_core::testing::CountAllocations counter;
        ASSERT_TRUE(m.install_mapping(*record).has_value());
        EXPECT_EQ(counter.counts().allocations + counter.counts().frees, 0u);
    }
    EXPECT_TRUE(record->installed);
    // The instrument and its voices run the new program; the record holds the old one.
    EXPECT_EQ(&*m.program(), next);
    ASSERT_TRUE(record->live_program.has_value());
    EXPECT_EQ(&**record->live_program, old_program);
    const auto& voices = m.voices().polyphonic()->voices();
    // Element i pairs with voice i. After the install each element holds that voice's former
    // program and overlay, so the order of elements must follow the order of voices.
    for (std::size_t i = 0; i < voices.size(); ++i) {
        EXPECT_EQ(&*voices[i].voice.program, next);
        EXPECT_EQ(&*record->voice_elements[i].program, old_program);
        EXPECT_EQ(record->voice_elements[i].overlays[0].get(), old_overlays[i]);
        // The overlay must be present before its shape is read. It has to fit the new program's
        // two routes, not the single route of the old one.
        ASSERT_NE(voices[i].voice.nodes[VCA].overlay, nullptr);
        EXPECT_TRUE(
            voices[i].voice.nodes[VCA].overlay->same_shape(next->nodes[VCA].compiled.modulation));
    }
    // The macro update and the new route depth: 0.75 x 0.5, every voice's target.
    EXPECT_EQ(m.macros().binary32[0], 0.75f);
    EXPECT_EQ(m.effective().rows[VCA].at(0).as_binary64(), 0.375);
    for (const auto& v : voices) {
        // This is the value the voice's control is heading for, so the check does not depend on
        // how quickly the control gets there.
        EXPECT_EQ(v.voice.nodes[VCA].controls.binary32[0].target, 0.375f);
    }
    // The sounding voices go on.
    EXPECT_EQ(m.active_voice_count(), 2u);
    m.render(left, right);
    // Two samples are added by magnitude, so one of them falling near a zero crossing does not
    // look like silence.
    EXPECT_GT(std::abs(left.back()) + std::abs(left[left.size() - 20]), 0.0f);
    EXPECT_EQ(m.active_voice_count(), 2u);
    // Credits moved: the pool's use stands until the record goes.
    EXPECT_EQ(run.pool.used(), used);
    // The credit gives up the retired size and takes the new size, for bytes and allocations
    // separately.
    EXPECT_EQ(m.reservation()->size(),
              (StorageSize{credit.bytes - record->retired_size.bytes + record->new_size.bytes,
                           credit.allocations - record->retired_size.allocations +
                               record->new_size.allocations}));
    EXPECT_EQ(record->retired_claim->size(), record->retired_size);
    EXPECT_EQ(record->mapping_claim->size(), StorageSize{});
    const StorageSize retired = record->retired_size;
    record.reset();
    // Dropping the record returns just the retired share. The new share already belongs to the
    // instrument's credit, and the mapping claim is empty by then.
    EXPECT_EQ(run.pool.used(),
              (StorageSize{used.bytes - retired.bytes, used.allocations - retired.allocations}));
}

TEST(MappingInstallation, TheInterfaceReadsTheRecordThroughItsData) {
    Running run(true, 1);
    // The data object owns the record, and the request made from it identifies that record to the
    // instrument.
    MappingInstallData data(run.record());
    const MappingContinuationRequest request = data.request();
    EXPECT_TRUE(run.instrument->preflight_mapping(request).has_value());
    // A request for another record, or none, is another source.
    MappingInstallData other(run.record());
    // Both records were prepared for this instrument, but the request comes from one and the data
    // from the other. The pair has to name the same record.
    const auto foreign = run.instrument->install_mapping(other.request(), data);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().message(), WRONG_SOURCE);
    EXPECT_EQ(run.instrument->preflight_mapping(MappingContinuationRequest{}).error().message(),
              WRONG_SOURCE);
    // The earlier refusals used nothing up, so the matching pair can still be installed.
    EXPECT_TRUE(run.instrument->install_mapping(request, data).has_value());
    EXPECT_TRUE(data.record->installed);
}

TEST(MappingInstallation, StagedStorageBetweenFramesOnly) {
    Running run(true, VOICES, true);
    ModularInstrument& m = *run.instrument;
    ASSERT_NE(m.staged(), nullptr);
    // Prepared while no frame is pending. The same record is accepted, then refused, then accepted
    // again as the frame state changes, so acceptance is not a lasting property of the record.
    std::unique_ptr<MappingInstall> record = run.record();
    ASSERT_TRUE(m.preflight_mapping(*record).has_value());
    // A record for the instrument alone does not cover its twin.
    std::unique_ptr<MappingInstall> single =
        MappingFixture::prepare(m, remapped_program(), {VCA}, false);
    // The record covers one bank's voices while the instrument has two, so installing it would
    // leave the twin on the old program.
    EXPECT_EQ(m.preflight_mapping(*single).error().message(), WRONG_SOURCE);
    // An attempted pending frame, ready or not (of a silent block).
    (void)m.begin_block(m.transport(), 4);
    (void)m.render_pending_frame();
    const Snapshot before = Snapshot::of(run, *record);
    // The preflight passed before the frame was rendered, yet the install refuses now. The frame
    // state is therefore checked at the time of the call.
    const auto pending = m.install_mapping(*record);
    ASSERT_FALSE(pending.has_value());
    EXPECT_EQ(pending.error().message(), INCOMPATIBLE);
    EXPECT_TRUE(Snapshot::of(run, *record) == before);
    // Committing ends the pending frame, and the untouched record fits again.
    m.commit_pending_frame();
    EXPECT_TRUE(m.preflight_mapping(*record).has_value());
}

// Staged storage admitted after the build holds a credit of its own: four transfers. Built
// with the instrument, it is covered by the instrument's credit: one aggregate move each way.
TEST(MappingInstallation, WithStagedStorageBothBanksChangeAndEveryCreditMoves) {
    for (const bool admitted : {true, false}) {
        SCOPED_TRACE(admitted ? "admitted later" : "built with the instrument");
        // For the admitted case the instrument is built without staged storage, which is then
        // enabled separately below and receives its own credit.
        Running run(true, VOICES, !admitted);
        ModularInstrument& m = *run.instrument;
        if (admitted) {
            ASSERT_TRUE(m.try_enable_staged_storage().has_value());
            ASSERT_NE(m.staged_reservation(), nullptr);
        } else {
            // No separate credit means that the instrument's own one pays for both banks.
            ASSERT_EQ(m.staged_reservation(), nullptr);
        }
        m.note_on(69, 0.0f, 0.8f);
        std::vector<float> left(300, 0.0f);
        std::vector<float> right(300, 0.0f);
        m.render(left, right);
        // The reference is kept across the install, so the checks afterwards look at the same twin
        // and show that it was changed in place.
        const ModularInstrument& twin = *m.staged()->twin;
        const ModularProgram* old_program = &*m.program();
        ASSERT_EQ(&*twin.program(), old_program);

        std::unique_ptr<MappingInstall> record = run.record();
        // Four elements for the instrument's voices and four for the twin's make eight.
        ASSERT_EQ(record->voice_elements.size(), 2 * VOICES);
        const ModularProgram* next = &*record->new_program;
        // This figure already includes the record's claims, so the install should only move
        // amounts between holders and leave the total alone.
        const StorageSize used = run.pool.used();
        const StorageSize live = m.reservation()->size();
        const StorageSize staged = admitted ? m.staged_reservation()->size() : StorageSize{};
        {
            base_core::testing::CountAllocations counter;
            ASSERT_TRUE(m.install_mapping(*record).has_value());
            EXPECT_EQ(counter.counts().allocations + counter.counts().frees, 0u);
        }
        // Both banks and both handles.
        EXPECT_EQ(&*m.program(), next);
        EXPECT_EQ(&*twin.program(), next);
        EXPECT_EQ(&**record->live_program, old_program);
        EXPECT_EQ(&**record->staged_program, old_program);
        for (const ModularInstrument* bank : std::array<const ModularInstrument*, 2>{&m, &twin}) {
            for (const auto& v : bank->voices().polyphonic()->voices()) {
                EXPECT_EQ(&*v.voice.program, next);
            }
        }
        for (const auto& element : record->voice_elements) {
            EXPECT_EQ(&*element.program, old_program);
        }
        // The record states its sizes for one bank. With two credits each grows by this amount,
        // and with a single credit that one grows by twice as much.
        const StorageSize growth{record->new_size.bytes - record->retired_size.bytes,
                                 record->new_size.allocations - record->retired_size.allocations};
        if (admitted) {
            // Each credit gave its retired share and took its new one.
            EXPECT_EQ(
                m.reservation()->size(),
                (StorageSize{live.bytes + growth.bytes, live.allocations + growth.allocations}));
            EXPECT_EQ(m.staged_reservation()->size(),
                      (StorageSize{staged.bytes + growth.bytes,
                                   staged.allocations + growth.allocations}));
            // Each bank's retired share goes to a claim of its own, so neither credit is charged
            // for the other bank.
            EXPECT_EQ(record->retired_claim->size(), record->retired_size);
            EXPECT_EQ(record->staged_retired_claim->size(), record->retired_size);
        } else {
            // The one credit gave both banks' retired shares and took both new ones.
            EXPECT_EQ(m.reservation()->size(),
                      (StorageSize{live.bytes + 2 * growth.bytes,
                                   live.allocations + 2 * growth.allocations}));
            EXPECT_EQ(record->retired_claim->size(),
                      (StorageSize{2 * record->retired_size.bytes,
                                   2 * record->retired_size.allocations}));
            // The aggregate move puts both shares in the first retired claim, and the staged one
            // stays empty though it must still exist.
            EXPECT_EQ(record->staged_retired_claim->size(), StorageSize{});
        }
        EXPECT_EQ(record->mapping_claim->size(), StorageSize{});
        EXPECT_EQ(run.pool.used(), used);
        // The note goes on under the new program, through the staged render and its twin.
        std::fill(left.begin(), left.end(), 0.0f);
        // The left buffer was cleared beforehand, so the sound found in it below comes from this
        // render and not from the one before the install.
        const auto outcome = m.render_staged(left, right);
        EXPECT_FALSE(outcome.failure.has_value());
        EXPECT_GT(std::abs(left[299]) + std::abs(left[280]), 0.0f);
        EXPECT_EQ(m.active_voice_count(), 1u);
    }
}

// The credit rules with a staged credit: each bank's credit gives its retired share and takes
// its new one, in four moves; the pool's use stands.
TEST(MappingInstallation, StagedCreditsMoveInFourTransfers) {
    const ResourcePool pool = ResourcePool::create({1 << 20, 1 << 10});
    Reservation live = pool.reserve({1000, 10}).value();
    Reservation staged = pool.reserve({1000, 10}).value();
    MappingInstall record;
    record.staged = true;
    record.retired_size = {100, 3};
    record.new_size = {160, 4};
    // The claim covers both banks: 2 x 160 bytes and 2 x 4 allocations.
    record.mapping_claim = pool.reserve({320, 8}).value();
    record.retired_claim = pool.reserve({}).value();
    record.staged_retired_claim = pool.reserve({}).value();
    record.pool = pool;
    // The pool stands at 1000 + 1000 + 320 = 2320 bytes and 10 + 10 + 8 = 28 allocations.
    const StorageSize used = pool.used();
    // This check has to come before the move, which returns no error and treats a mismatch as a
    // broken invariant.
    ASSERT_TRUE(mapping::check_credits(record, &live, &staged).has_value());
    base_core::testing::CountAllocations counter;
    mapping::move_credits(record, &live, &staged);
    EXPECT_EQ(counter.counts().allocations + counter.counts().frees, 0u);
    // Each credit ends at 1000 - 100 + 160 = 1060 bytes and 10 - 3 + 4 = 11 allocations. With the
    // two retired claims the total is again 2320 bytes and 28 allocations.
    EXPECT_EQ(live.size(), (StorageSize{1060, 11}));
    EXPECT_EQ(staged.size(), (StorageSize{1060, 11}));
    EXPECT_EQ(record.retired_claim->size(), (StorageSize{100, 3}));
    EXPECT_EQ(record.staged_retired_claim->size(), (StorageSize{100, 3}));
    EXPECT_EQ(record.mapping_claim->size(), StorageSize{});
    EXPECT_EQ(pool.used(), used);

    // A record for one bank, or a staged credit on another pool, does not fit a staged
    // instrument; a claim for one bank only is refused before any move.
    MappingInstall single;
    single.retired_size = {10, 1};
    single.new_size = {10, 1};
    single.mapping_claim = pool.reserve({10, 1}).value();
    single.retired_claim = pool.reserve({}).value();
    single.staged_retired_claim = pool.reserve({}).value();
    single.pool = pool;
    EXPECT_EQ(mapping::check_credits(single, &live, &staged).error().message(), INCOMPATIBLE);
    // Marking the record as staged doubles what it needs to 20 bytes and 2 allocations, while its
    // claim still holds 10 and 1.
    single.staged = true;
    EXPECT_EQ(mapping::check_credits(single, &live, &staged).error().message(), INCOMPATIBLE);
    const ResourcePool elsewhere = ResourcePool::create({1 << 20, 1 << 10});
    Reservation foreign = elsewhere.reserve({1000, 10}).value();
    // With a claim for both banks the record fits, which shows that the following refusal is due
    // to the foreign pool alone.
    single.mapping_claim = pool.reserve({20, 2}).value();
    EXPECT_TRUE(mapping::check_credits(single, &live, &staged).has_value());
    EXPECT_EQ(mapping::check_credits(single, &live, &foreign).error().message(), INCOMPATIBLE);
    // Sizes times two banks that pass 64 bits are a layout error.
    single.new_size = {~uint64_t{0}, 1};
    EXPECT_EQ(mapping::check_credits(single, &live, &staged).error().message(),
              "synthesis storage exceeds an addressable allocation layout");
}

// A move that the check would have refused ends the process. EXPECT_DEATH runs the statement in a
// child process, so the credit and record here stay as they were for the next case.
TEST(MappingInstallationDeathTest, MovesThatPreflightProvedAreInvariants) {
    const ResourcePool pool = ResourcePool::create({1 << 20, 1 << 10});
    Reservation live = pool.reserve({10, 1}).value();
    MappingInstall record;
    // The credit holds 10 bytes and cannot give 100.
    record.retired_size = {100, 1};
    record.mapping_claim = pool.reserve({}).value();
    record.retired_claim = pool.reserve({}).value();
    EXPECT_DEATH(mapping::move_credits(record, &live, nullptr), "preflighted aggregate credit");
    record.mapping_claim.reset();
    // The credit is still too small, but the message now names the missing mapping claim, so that
    // claim is looked at first.
    EXPECT_DEATH(mapping::move_credits(record, &live, nullptr), "preflighted mapping claim");
    Reservation staged = pool.reserve({10, 1}).value();
    record.mapping_claim = pool.reserve({}).value();
    // Passing a staged credit selects the path with separate transfers, where the live credit is
    // the first found unable to give its retired share.
    EXPECT_DEATH(mapping::move_credits(record, &live, &staged), "preflighted live credit");
}

} // namespace

} // namespace modular_mapping_test
