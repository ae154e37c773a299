/*
 * Packs the operands of a command into the slots of one fixed record and reads them back by tag.
 * Builders start from of(), which leaves unused slots at zero so that equal commands compare
 * equal, and then fill the remaining slots. Single bytes set here share storage with s2 and s4, so
 * a tag uses either the slot or its bytes.
 */
#include "ui/ui_command.hpp"

#include "score_core/model/pitch.hpp"

#include <bit>
#include <type_traits>

namespace tavrin::ui {

// std::bit_cast, used for the byte access below, accepts only trivially copyable types.
static_assert(std::is_trivially_copyable_v<UiCommand>);

namespace {

using Bytes = std::array<uint8_t, sizeof(UiCommand)>;

} // namespace

// The index must be below 40, the size of the record; the array access does not check it.
uint8_t UiCommand::byte_at(std::size_t index) const {
    return std::bit_cast<Bytes>(*this)[index];
}

void UiCommand::set_byte(std::size_t index, uint8_t value) {
    Bytes bytes = std::bit_cast<Bytes>(*this);
    bytes[index] = value;
    *this = std::bit_cast<UiCommand>(bytes);
}

// Each slot at its fixed offset (little-endian, as the record's bytes are read), checked when
// this file compiles.
void UiCommand::check_layout() {
    // Each slot after the tag is filled with its own offsets, so s2 = 0x0302 must show up as 0x02
    // in byte 2 and 0x03 in byte 3. Moving a slot or building for a big-endian target stops the
    // compile.
    constexpr Bytes bytes = [] {
        UiCommand c;
        c.tag = UiTag::SetClef;
        c.b1 = 0x01;
        c.s2 = 0x0302;
        c.s4 = 0x0504;
        c.s6 = 0x0706;
        c.w1 = 0x08;
        c.w2 = 0x10;
        c.w3 = 0x18;
        c.w4 = 0x20;
        return std::bit_cast<Bytes>(c);
    }();
    static_assert(bytes[0] == 52 && bytes[1] == 0x01 && bytes[2] == 0x02 && bytes[3] == 0x03 &&
                  bytes[4] == 0x04 && bytes[5] == 0x05 && bytes[6] == 0x06 && bytes[7] == 0x07 &&
                  bytes[8] == 0x08 && bytes[16] == 0x10 && bytes[24] == 0x18 && bytes[32] == 0x20);
}

int8_t UiCommand::alter() const {
    // InsertNote keeps the staff in b1, so its alteration lives in byte 3; 0xFF reads as -1.
    return static_cast<int8_t>(tag == UiTag::InsertNote ? byte_at(3) : b1);
}

std::optional<std::string_view> UiCommand::note_value_type() const {
    uint64_t index = 0;
    if (tag == UiTag::SetNoteValue) {
        index = w2;
    } else if (tag == UiTag::InsertNote) {
        index = w3;
    } else {
        return std::nullopt;
    }
    const auto& table = score_core::model::NOTE_VALUES;
    // The builders store the index unchecked, so the range is tested here.
    if (index >= table.size()) {
        return std::nullopt;
    }
    return table[index].name;
}

UiCommand UiCommand::play_from_note(bool play, uint64_t part, uint64_t note, uint64_t pass) {
    UiCommand command = of(UiTag::PlayFromNote, play ? 1 : 0, part, note);
    command.w3 = pass;
    return command;
}

UiCommand UiCommand::locate_check(uint64_t pass, std::optional<uint64_t> part) {
    // w2 tells part 0 from no part: part 0 gives w2 = 1 and w3 = 0, none gives 0 in both.
    UiCommand command = of(UiTag::LocateCheck, 0, pass, part ? 1 : 0);
    command.w3 = part.value_or(0);
    return command;
}

UiCommand UiCommand::set_note_value(uint8_t dots, uint64_t note, uint64_t type) {
    return of(UiTag::SetNoteValue, dots, note, type);
}

UiCommand UiCommand::insert_note(uint64_t part, uint64_t measure, uint64_t type, uint8_t staff,
                                 uint8_t step, int8_t alter, int8_t octave, uint16_t voice) {
    UiCommand command = of(UiTag::InsertNote, staff, part, measure);
    command.w3 = type;
    command.set_byte(2, step);
    command.set_byte(3, static_cast<uint8_t>(alter));
    command.set_byte(4, static_cast<uint8_t>(octave));
    command.s6 = voice;
    return command;
}

UiCommand UiCommand::set_tempo(uint64_t part, uint64_t measure, std::optional<uint16_t> bpm) {
    UiCommand command = of(UiTag::SetTempo, 0, part, measure);
    command.s2 = bpm ? 1 : 0;
    command.s4 = bpm.value_or(0);
    return command;
}

UiCommand UiCommand::set_note_voice(uint64_t note, uint16_t voice) {
    UiCommand command = of(UiTag::SetNoteVoice, 0, note);
    command.s2 = voice;
    return command;
}

UiCommand UiCommand::set_meter(uint64_t part, uint64_t measure, uint8_t beats, uint8_t beat_type) {
    UiCommand command = of(UiTag::SetMeter, beats, part, measure);
    command.set_byte(2, beat_type);
    return command;
}

UiCommand UiCommand::set_clef(uint64_t part, uint64_t measure, uint8_t staff, uint8_t sign,
                              uint8_t line, int8_t octave_change) {
    UiCommand command = of(UiTag::SetClef, staff, part, measure);
    command.set_byte(2, sign);
    command.set_byte(3, line);
    command.set_byte(4, static_cast<uint8_t>(octave_change));
    return command;
}

} // namespace tavrin::ui
