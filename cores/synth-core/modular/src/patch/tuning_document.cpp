#include "synth_core/modular/patch/tuning_document.hpp"

#include "base_core/overloaded.hpp"

#include <bit>
#include <limits>

namespace synth_core::modular::patch {

bool TuningControls::is_neutral() const noexcept {
    return std::bit_cast<uint32_t>(transpose_semitones) == 0 &&
           std::bit_cast<uint32_t>(fine_cents) == 0 && !reference_hz.has_value();
}

JsonWriteResult TuningDocument::write_json(std::string& buffer) const {
    return append_json_document(buffer, JsonLayout::Pretty,
                                [this](JsonWriter& writer) { patch::write_json(*this, writer); });
}

JsonWriteResult write_json(const ScaleInterval& interval, JsonWriter& writer) {
    writer.begin_object();
    std::visit(base_core::Overloaded{
                   [&](const ScaleInterval::Cents& cents) {
                       writer.member("type", "cents");
                       writer.member("value", cents.value);
                   },
                   [&](const ScaleInterval::Ratio& ratio) {
                       writer.member("type", "ratio");
                       writer.member("numerator", ratio.numerator);
                       writer.member("denominator", ratio.denominator);
                   },
               },
               interval.value);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const ScaleDefinition& scale, JsonWriter& writer) {
    writer.begin_object();
    writer.member("name", scale.name);
    writer.key("intervals");
    writer.begin_list();
    for (const ScaleInterval& interval : scale.intervals) {
        writer.element();
        write_json(interval, writer);
    }
    writer.end_list();
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const KeyMapping& mapping, JsonWriter& writer) {
    writer.begin_object();
    writer.member("first_key", mapping.first_key);
    writer.member("last_key", mapping.last_key);
    writer.member("middle_key", mapping.middle_key);
    writer.member("reference_key", mapping.reference_key);
    writer.member("reference_hz", mapping.reference_hz);
    writer.member("formal_octave", mapping.formal_octave);
    writer.key("degrees");
    writer.begin_list();
    for (const std::optional<int32_t>& degree : mapping.degrees) {
        writer.element();
        if (degree) {
            writer.value(*degree);
        } else {
            writer.null();
        }
    }
    writer.end_list();
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const TuningDocument& tuning, JsonWriter& writer) {
    writer.begin_object();
    std::visit(base_core::Overloaded{
                   [&](const TuningDocument::EqualTemperament&) {
                       writer.member("type", "equal_temperament");
                   },
                   [&](const TuningDocument::Scale& scale) {
                       writer.member("type", "scale");
                       writer.key("scale");
                       write_json(scale.scale, writer);
                       writer.key("mapping");
                       write_json(scale.mapping, writer);
                   },
                   [&](const TuningDocument::KeyFrequencies& keys) {
                       writer.member("type", "key_frequencies");
                       writer.member("name", keys.name);
                       writer.member("reference_key", keys.reference_key);
                       writer.key("frequencies_hz");
                       writer.begin_list();
                       for (const std::optional<double>& frequency : keys.frequencies_hz) {
                           writer.element();
                           // An absent entry and a non-finite one are both null.
                           writer.value(frequency ? *frequency
                                                  : std::numeric_limits<double>::quiet_NaN());
                       }
                       writer.end_list();
                   },
               },
               tuning.value);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const TuningControls& controls, JsonWriter& writer) {
    writer.begin_object();
    writer.member("transpose_semitones", controls.transpose_semitones);
    writer.member("fine_cents", controls.fine_cents);
    writer.key("reference_hz");
    if (controls.reference_hz) {
        writer.value(*controls.reference_hz);
    } else {
        writer.null();
    }
    writer.end_object();
    return writer.status();
}

} // namespace synth_core::modular::patch
