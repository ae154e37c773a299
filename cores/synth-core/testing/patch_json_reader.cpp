/*
 * Reads patches, tunings and effect bus sets from JSON strictly: members must come in the expected
 * order, and unknown, missing or surplus ones are refused. The parser's events first build a tree
 * of values that keeps member order, repeated keys and number text. Reader functions then walk the
 * tree, each stepping through an object with a cursor and ending with a check that nothing is left
 * over. A refusal is thrown from any depth and turned into an error string at the single entry
 * point that the public functions share. Names and number ranges are checked here, while ids are
 * stored as read without looking up what they refer to.
 */
#include "synth_core/testing/patch_json_reader.hpp"

#include "fx_core/graph/buses.hpp"
#include "synth_core/testing/modular_documents.hpp"

#include "node_kind_build.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <limits>
#include <map>
#include <utility>

namespace synth_core::testing {
namespace {

using namespace modular::patch;
namespace graph = fx_core::graph;

// A parsed JSON value with everything the strict reading needs: members in document order
// (repeated keys kept) and each number's own text.
struct Value {
    enum class Type : uint8_t { Null, Boolean, Number, String, Object, List };

    explicit Value(Type kind = Type::Null) : type(kind) {}

    Type type;
    bool boolean = false;
    std::string text;              // a string's text, a number's token
    std::vector<std::string> keys; // an object's member names
    // In an object values[i] belongs to keys[i], so the two grow together; a list leaves keys
    // empty. A vector of the still incomplete Value is allowed as a member since C++17.
    std::vector<Value> values;     // an object's member values, or a list's elements
};

// Builds the value tree from nlohmann-json's event interface.
class TreeBuilder {
public:
    // Owns the whole tree by value. It is complete only once the parse has succeeded.
    Value root;

    // Like the other callbacks, this returns true to let the parser go on; false would stop it.
    bool null() { return add(Value{}) != nullptr; }
    bool boolean(bool flag) {
        Value value(Value::Type::Boolean);
        value.boolean = flag;
        return add(std::move(value)) != nullptr;
    }
    // Integers arrive already converted, so their text is made again from the value. An integer
    // too large for 64 bits comes through number_float instead, with its digits intact.
    bool number_integer(nlohmann::json::number_integer_t number) {
        return number_text(std::to_string(number));
    }
    bool number_unsigned(nlohmann::json::number_unsigned_t number) {
        return number_text(std::to_string(number));
    }
    // The parsed double is ignored and the token kept. A float member is later converted straight
    // from the decimal digits, which avoids rounding once to double and again to float.
    bool number_float(nlohmann::json::number_float_t, const std::string& text) {
        return number_text(text);
    }
    bool string(std::string& text) {
        Value value(Value::Type::String);
        value.text = std::move(text);
        return add(std::move(value)) != nullptr;
    }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Value::Type::Object); }
    bool key(std::string& name) {
        // Held until the member's value arrives, when add moves it into the parent. A nested
        // object is added as soon as it opens, so its own keys cannot overwrite a name still
        // waiting.
        pending_key_ = std::move(name);
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Value::Type::List); }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    // Keeps the message for read_document to return, since returning false only tells the parser
    // to stop.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
        error_ = "not JSON at byte " + std::to_string(position) + ": " + e.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    bool number_text(std::string text) {
        Value value(Value::Type::Number);
        value.text = std::move(text);
        return add(std::move(value)) != nullptr;
    }

    // Attaches a value to the innermost open container, or makes it the root when none is open.
    // The returned pointer is good only until the same parent receives another value, because the
    // vector may then move its elements.
    Value* add(Value value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        Value& parent = *open_.back();
        if (parent.type == Value::Type::Object) {
            parent.keys.push_back(std::move(pending_key_));
        }
        parent.values.push_back(std::move(value));
        return &parent.values.back();
    }

    bool open(Value::Type type) {
        // The pointers on this stack stay valid because an open container is the last element of
        // its parent, and the parent gets no further element until it closes. For {"a":[1]} the
        // stack holds the root object, then the list under "a", which receives 1 and is popped
        // before the object is.
        open_.push_back(add(Value(type)));
        return true;
    }

    std::vector<Value*> open_;
    std::string pending_key_;
    std::string error_;
};

// Carries a refusal up to read_document. It does not derive from std::exception, so it needs the
// catch clause of its own there.
struct ReadFailure {
    std::string message;
};

// Being noreturn lets functions that return a value end in a call to this without a return
// statement.
[[noreturn]] void refuse(std::string message) {
    throw ReadFailure{std::move(message)};
}

// Hands back the same reference it was given, so the type check can be chained with a member
// access; the result lives as long as the tree does.
const Value& need(const Value& value, Value::Type type, std::string_view what) {
    if (value.type != type) {
        refuse("wrong JSON type for " + std::string(what));
    }
    return value;
}

// Walks an object's members in order.
class Members {
public:
    // Keeps a reference to the object and a view of the description, so both must outlive the
    // cursor. The type check happens here, which means that a value of another type is refused
    // before any member is asked for.
    Members(const Value& object, std::string_view what)
        : object_(need(object, Value::Type::Object, what)), what_(what) {}

    // The next member when it is named `name`.
    const Value* optional(std::string_view name) {
        // Only a match moves the cursor. With the keys id, kind, parameters and kind just read,
        // asking for sync_filter returns null and leaves parameters next in line. A repeated or
        // misplaced key is never skipped either, so it is caught by the next required member or by
        // finish.
        if (next_ < object_.keys.size() && object_.keys[next_] == name) {
            return &object_.values[next_++];
        }
        return nullptr;
    }
    const Value& required(std::string_view name) {
        // The message names the member actually found, which shows whether one is missing or
        // merely out of order.
        const Value* value = optional(name);
        if (value == nullptr) {
            refuse("expected member \"" + std::string(name) + "\" in " + std::string(what_) +
                   (next_ < object_.keys.size() ? ", found \"" + object_.keys[next_] + "\""
                                                : std::string(", found the end")));
        }
        return *value;
    }
    void finish() const {
        // Surplus members at the end are noticed only here, so a reader that left out this call
        // would accept them silently.
        if (next_ != object_.keys.size()) {
            refuse("unexpected member \"" + object_.keys[next_] + "\" in " + std::string(what_));
        }
    }

private:
    const Value& object_;
    std::string_view what_;
    std::size_t next_ = 0;
};

// A number in the member's own width; null reads as not-a-number.
template <typename T> T read_float(const Value& value) {
    // JSON can write neither NaN nor infinity, so null stands in for them here. Callers that give
    // null another meaning must test for it before calling.
    if (value.type == Value::Type::Null) {
        return std::numeric_limits<T>::quiet_NaN();
    }
    need(value, Value::Type::Number, "a number");
    T number{};
    const char* end = value.text.data() + value.text.size();
    // from_chars ignores the locale and converts directly to T. A value outside the width is an
    // error, so 1e60 is refused as a float but reads as a double; comparing ptr with end refuses a
    // token that was only partly used.
    const auto [ptr, ec] = std::from_chars(value.text.data(), end, number);
    if (ec != std::errc() || ptr != end) {
        refuse("number " + value.text + " does not read in its width");
    }
    return number;
}

template <typename T> T read_integer(const Value& value) {
    need(value, Value::Type::Number, "an integer");
    T number{};
    const char* end = value.text.data() + value.text.size();
    // The range comes from T: 300 is refused for uint8_t, and so is -1 for an unsigned type. With
    // 1.0 the conversion stops at the point, and the leftover text makes it fail.
    const auto [ptr, ec] = std::from_chars(value.text.data(), end, number);
    if (ec != std::errc() || ptr != end) {
        refuse("integer " + value.text + " out of its range");
    }
    return number;
}

std::string read_string(const Value& value) {
    return need(value, Value::Type::String, "a text").text;
}

bool read_bool(const Value& value) {
    return need(value, Value::Type::Boolean, "a flag").boolean;
}

// The enumeration value whose name (by `name_of`) is the string.
template <typename E, typename NameOf> E read_enum(const Value& value, NameOf name_of) {
    const std::string& text = need(value, Value::Type::String, "a name").text;
    // Tries the values from zero up and stops at the first empty name, so name_of must return an
    // empty name just past the last value. The limit of 256 bounds the search if it does not.
    for (unsigned index = 0; index < 256; ++index) {
        const std::string_view name = name_of(static_cast<E>(index));
        if (name.empty()) {
            break;
        }
        if (name == text) {
            return static_cast<E>(index);
        }
    }
    refuse("unknown name \"" + text + "\"");
}

template <typename E> E read_named(const Value& value) {
    return read_enum<E>(value, [](E e) { return json_name(e); });
}

// An absent member gives the enumeration's zero value, so that value has to be the one meant by
// leaving the member out. Naming it explicitly is accepted as well.
template <typename E> E optional_law(Members& members, std::string_view name) {
    const Value* value = members.optional(name);
    return value != nullptr ? read_named<E>(*value) : E{};
}

// Elements are read in document order, and one bad element refuses the whole list because its
// failure is thrown through here. A reader that itself calls read_list can be passed in, which is
// how lists of frames are read.
template <typename T, typename Read>
std::vector<T> read_list(const Value& value, std::string_view what, Read read) {
    need(value, Value::Type::List, what);
    std::vector<T> items;
    items.reserve(value.values.size());
    for (const Value& element : value.values) {
        items.push_back(read(element));
    }
    return items;
}

// Every parameter name a document can hold.
const std::map<std::string, ParameterId, std::less<>>& parameter_names() {
    // Built on the first call and kept for the rest of the program; initialisation of a local
    // static is thread-safe. The transparent std::less<> lets find take a string_view without
    // building a string.
    static const auto names = [] {
        std::map<std::string, ParameterId, std::less<>> map;
        for (std::size_t tag = 0; tag < PARAMETER_TAG_COUNT; ++tag) {
            const auto t = static_cast<ParameterTag>(tag);
            // A bound of zero marks a parameter without an index, which still needs one entry, at
            // index 0. A bound of 4 gives four entries, for indexes 0 to 3.
            const unsigned indexes = index_bound(t) > 0 ? index_bound(t) : 1;
            for (unsigned index = 0; index < indexes; ++index) {
                const ParameterId id{t, static_cast<uint8_t>(index)};
                map.emplace(std::string(id.json_name().view()), id);
            }
        }
        return map;
    }();
    return names;
}

ParameterId read_parameter_name(std::string_view name) {
    const auto& names = parameter_names();
    const auto found = names.find(name);
    if (found == names.end()) {
        refuse("unknown parameter \"" + std::string(name) + "\"");
    }
    return found->second;
}

ParameterKey read_parameter_key(const Value& value) {
    Members members(value, "a parameter key");
    ParameterKey key;
    key.node = NodeId{read_integer<uint32_t>(members.required("node"))};
    key.parameter = read_parameter_name(read_string(members.required("parameter")));
    members.finish();
    return key;
}

// The JSON form selects the precision: a bare 0.1 becomes the nearest float, while
// {"binary64":0.1} keeps the nearest double. A null counts as a bare number and gives a binary32
// NaN.
ParameterValue read_parameter_value(const Value& value) {
    if (value.type == Value::Type::Object) {
        Members members(value, "a binary64 value");
        const double number = read_float<double>(members.required("binary64"));
        members.finish();
        return ParameterValue::binary64(number);
    }
    return ParameterValue::binary32(read_float<float>(value));
}

// Returns pairs instead of a map, so the document's order and any repeated parameter survive the
// reading.
template <typename T>
std::vector<std::pair<ParameterId, T>> read_parameter_map(const Value& value) {
    need(value, Value::Type::Object, "a parameter map");
    std::vector<std::pair<ParameterId, T>> pairs;
    for (std::size_t i = 0; i < value.keys.size(); ++i) {
        pairs.emplace_back(read_parameter_name(value.keys[i]), read_float<T>(value.values[i]));
    }
    return pairs;
}

// One precision holds for the whole set, unlike cables and macros, where each value picks its own.
// An empty object has no first member to test and reads as an empty binary32 set.
NodeParameters read_node_parameters(const Value& value) {
    need(value, Value::Type::Object, "parameters");
    // No parameter is named "binary64", so that first member marks the binary64 form.
    if (!value.keys.empty() && value.keys.front() == "binary64") {
        Members members(value, "binary64 parameters");
        Binary64Parameters pairs = read_parameter_map<double>(members.required("binary64"));
        members.finish();
        return pairs;
    }
    return read_parameter_map<float>(value);
}

// Node kind members read in document order.
class KindMembers {
public:
    // Offers Members in the shape build_node_kind expects. It holds a reference and not a copy, so
    // the members taken through it move the caller's cursor and the caller's finish checks from
    // the right place.
    explicit KindMembers(Members& members) : members_(members) {}
    template <typename E> E choice(std::string_view name) {
        return read_named<E>(members_.required(name));
    }
    template <typename T> T number(std::string_view name) {
        return read_integer<T>(members_.required(name));
    }

private:
    Members& members_;
};

NodeKind read_node_kind(const Value& value) {
    Members m(value, "a node kind");
    // The type is read first because it decides which members follow. The bound on the tag
    // supplies the empty name that ends the search in read_enum, so type_name is not called past
    // the last kind.
    const auto tag = read_enum<NodeKindTag>(m.required("type"), [](NodeKindTag t) {
        return static_cast<std::size_t>(t) < NODE_KIND_COUNT ? type_name(t) : std::string_view();
    });
    KindMembers source(m);
    const NodeKind kind = build_node_kind(tag, source);
    m.finish();
    return kind;
}

PatchNode read_node(const Value& value) {
    Members m(value, "a node");
    PatchNode node;
    node.id = NodeId{read_integer<uint32_t>(m.required("id"))};
    node.kind = read_node_kind(m.required("kind"));
    // From here the calls must follow the document's order exactly. Because an optional member is
    // matched only at the cursor, swapping two of these lines would make a document that holds
    // both unreadable.
    if (const Value* identity = m.optional("stochastic_identity")) {
        node.stochastic_identity = read_integer<uint32_t>(*identity);
    }
    if (const Value* filter = m.optional("sync_filter")) {
        node.sync_filter = read_named<SyncFilter>(*filter);
    }
    // When absent, these laws are assigned their zero value, whereas stochastic_identity and
    // sync_filter above keep whatever a new PatchNode starts with.
    node.phase_source_law = optional_law<PhaseSourceLaw>(m, "phase_source_law");
    node.lfo_phase_law = optional_law<LawAccuracy>(m, "lfo_phase_law");
    node.oscillator_phase_law = optional_law<LawAccuracy>(m, "oscillator_phase_law");
    node.oscillator_tuning_law = optional_law<NumericPrecision>(m, "oscillator_tuning_law");
    node.oscillator_precision = optional_law<NumericsLaw>(m, "oscillator_precision");
    node.envelope_law = optional_law<LawAccuracy>(m, "envelope_law");
    node.filter_numerics = optional_law<NumericsLaw>(m, "filter_numerics");
    node.function_numerics = optional_law<NumericsLaw>(m, "function_numerics");
    node.fm_numerics = optional_law<NumericsLaw>(m, "fm_numerics");
    node.parameters = read_node_parameters(m.required("parameters"));
    m.finish();
    return node;
}

PortRef read_port(const Value& value) {
    Members m(value, "a port");
    PortRef port;
    port.node = NodeId{read_integer<uint32_t>(m.required("node"))};
    // Reading into eight bits refuses a port above 255 instead of wrapping it.
    port.port = read_integer<uint8_t>(m.required("port"));
    m.finish();
    return port;
}

Cable read_cable(const Value& value) {
    Members m(value, "a cable");
    Cable cable;
    cable.from = read_port(m.required("from"));
    cable.to = read_port(m.required("to"));
    // Scale and offset are read separately, so one can be binary64 while the other is binary32.
    cable.scale = read_parameter_value(m.required("scale"));
    cable.offset = read_parameter_value(m.required("offset"));
    m.finish();
    return cable;
}

Modulation read_modulation(const Value& value) {
    Members m(value, "a modulation");
    Modulation modulation;
    modulation.from = read_port(m.required("from"));
    // The target is a parameter named by node and name, where a cable ends at a numbered port.
    modulation.target = read_parameter_key(m.required("target"));
    modulation.scale = read_parameter_value(m.required("scale"));
    modulation.offset = read_parameter_value(m.required("offset"));
    m.finish();
    return modulation;
}

MacroRoute read_route(const Value& value) {
    Members m(value, "a macro route");
    MacroRoute route;
    route.target = read_parameter_key(m.required("target"));
    route.depth = read_parameter_value(m.required("depth"));
    m.finish();
    return route;
}

Macro read_macro(const Value& value) {
    Members m(value, "a macro");
    Macro macro;
    macro.id = read_integer<uint32_t>(m.required("id"));
    macro.name = read_string(m.required("name"));
    macro.value = read_parameter_value(m.required("value"));
    macro.routes = read_list<MacroRoute>(m.required("routes"), "routes", read_route);
    m.finish();
    return macro;
}

std::vector<float> read_floats(const Value& value) {
    return read_list<float>(value, "numbers", read_float<float>);
}

WavetableAsset read_wavetable(const Value& value) {
    Members m(value, "a wavetable");
    WavetableAsset asset;
    asset.id = WavetableId{read_integer<uint32_t>(m.required("id"))};
    // Two nested lists: read_floats reads each frame, and frames of different lengths are accepted
    // at this point.
    asset.frames = read_list<std::vector<float>>(m.required("frames"), "frames", read_floats);
    m.finish();
    return asset;
}

SpectralPartial read_partial(const Value& value) {
    Members m(value, "a partial");
    SpectralPartial partial;
    partial.ratio = read_float<float>(m.required("ratio"));
    partial.level = read_float<float>(m.required("level"));
    partial.phase = read_float<float>(m.required("phase"));
    m.finish();
    return partial;
}

std::vector<SpectralPartial> read_partials(const Value& value) {
    return read_list<SpectralPartial>(value, "a spectrum frame", read_partial);
}

SpectrumAsset read_spectrum(const Value& value) {
    Members m(value, "a spectrum");
    SpectrumAsset asset;
    asset.id = SpectrumId{read_integer<uint32_t>(m.required("id"))};
    asset.frames =
        read_list<std::vector<SpectralPartial>>(m.required("frames"), "frames", read_partials);
    m.finish();
    return asset;
}

SampleAsset read_sample(const Value& value) {
    Members m(value, "a sample");
    SampleAsset asset;
    asset.id = SampleId{read_integer<uint32_t>(m.required("id"))};
    asset.sample_rate = read_integer<uint32_t>(m.required("sample_rate"));
    asset.root_frequency = read_float<float>(m.required("root_frequency"));
    asset.channels = read_integer<uint8_t>(m.required("channels"));
    asset.pcm = read_floats(m.required("pcm"));
    asset.edge = read_named<SampleEdge>(m.required("edge"));
    asset.reduction = optional_law<SampleReduction>(m, "reduction");
    m.finish();
    return asset;
}

VoiceEnvelope read_envelope(const Value& value) {
    Members m(value, "the voice envelope");
    VoiceEnvelope envelope;
    envelope.attack_ms = read_float<float>(m.required("attack_ms"));
    envelope.decay_ms = read_float<float>(m.required("decay_ms"));
    envelope.sustain = read_float<float>(m.required("sustain"));
    envelope.release_ms = read_float<float>(m.required("release_ms"));
    m.finish();
    return envelope;
}

VoiceSettings read_voice(const Value& value) {
    Members m(value, "the voice");
    VoiceSettings voice;
    voice.envelope = read_envelope(m.required("envelope"));
    voice.velocity_amount = read_float<float>(m.required("velocity_amount"));
    voice.gain = read_float<float>(m.required("gain"));
    m.finish();
    return voice;
}

voice::Glide read_glide(const Value& value) {
    Members m(value, "a glide");
    voice::Glide glide;
    glide.kind = read_named<voice::GlideKind>(m.required("type"));
    // Both kinds fill the same rise and fall fields but in different units, semitones per second
    // for linear and milliseconds for exponential, so the numbers mean nothing without the kind.
    // For another kind the fields keep their initial values and finish refuses any further member.
    if (glide.kind == voice::GlideKind::Linear) {
        glide.rise = read_float<float>(m.required("rise_semitones_per_second"));
        glide.fall = read_float<float>(m.required("fall_semitones_per_second"));
    } else if (glide.kind == voice::GlideKind::Exponential) {
        glide.rise = read_float<float>(m.required("rise_ms"));
        glide.fall = read_float<float>(m.required("fall_ms"));
    }
    m.finish();
    return glide;
}

MonoConfig read_mono(const Value& value) {
    Members m(value, "a monophonic configuration");
    MonoConfig config;
    config.priority = read_named<NotePriority>(m.required("priority"));
    config.legato = read_bool(m.required("legato")) ? 1 : 0;
    config.velocity = read_named<voice::VelocityMode>(m.required("velocity"));
    config.glide_application = read_named<voice::GlideApplication>(m.required("glide_application"));
    config.glide = read_glide(m.required("glide"));
    m.finish();
    return config;
}

VoiceMode read_play_mode(const Value& value) {
    Members m(value, "the play mode");
    const std::string type = read_string(m.required("type"));
    VoiceMode mode;
    // A polyphonic document has no config, and the default-constructed mode stands for it. The
    // type is therefore checked only to refuse unknown names.
    if (type == "monophonic") {
        mode.value = VoiceMode::Monophonic{read_mono(m.required("config"))};
    } else if (type != "polyphonic") {
        refuse("unknown play mode \"" + type + "\"");
    }
    m.finish();
    return mode;
}

ControlMemory read_control_memory(const Value& value) {
    Members m(value, "the control memory");
    ControlMemory memory;
    // Each part is optional by itself, so an empty object is accepted and leaves the memory as
    // constructed. Those present must still come in this order.
    if (const Value* mono = m.optional("mono")) {
        memory.mono = read_mono(*mono);
    }
    if (const Value* linear = m.optional("linear_glide")) {
        Members g(*linear, "a linear glide");
        // Braces evaluate their items from left to right, so rise is read before fall as the
        // cursor requires. With a parenthesised call the order would be unspecified.
        memory.linear_glide =
            LinearGlide{read_float<float>(g.required("rise_semitones_per_second")),
                        read_float<float>(g.required("fall_semitones_per_second"))};
        g.finish();
    }
    if (const Value* exponential = m.optional("exponential_glide")) {
        Members g(*exponential, "an exponential glide");
        memory.exponential_glide = ExponentialGlide{read_float<float>(g.required("rise_ms")),
                                                    read_float<float>(g.required("fall_ms"))};
        g.finish();
    }
    if (const Value* reference = m.optional("reference_hz")) {
        memory.reference_hz = read_float<double>(*reference);
    }
    m.finish();
    return memory;
}

ScaleInterval read_interval(const Value& value) {
    Members m(value, "an interval");
    const std::string type = read_string(m.required("type"));
    ScaleInterval interval;
    if (type == "cents") {
        interval.value = ScaleInterval::Cents{read_float<double>(m.required("value"))};
    } else if (type == "ratio") {
        // A ratio stays as two whole numbers, so 3/2 is held exactly with no rounding. The
        // numerator is read first because it precedes the denominator in the document.
        const auto numerator = read_integer<uint64_t>(m.required("numerator"));
        interval.value =
            ScaleInterval::Ratio{numerator, read_integer<uint64_t>(m.required("denominator"))};
    } else {
        refuse("unknown interval \"" + type + "\"");
    }
    m.finish();
    return interval;
}

std::optional<int32_t> read_degree(const Value& value) {
    // Null is a legitimate entry here and gives an empty optional, which keeps the later entries
    // at their positions in the list.
    if (value.type == Value::Type::Null) {
        return std::nullopt;
    }
    return read_integer<int32_t>(value);
}

std::optional<double> read_frequency(const Value& value) {
    // This test must come before read_float, which would turn the null into a NaN frequency
    // instead of an absent one.
    if (value.type == Value::Type::Null) {
        return std::nullopt;
    }
    return read_float<double>(value);
}

TuningDocument read_tuning(const Value& value) {
    Members m(value, "a tuning");
    const std::string type = read_string(m.required("type"));
    TuningDocument tuning;
    if (type == "scale") {
        TuningDocument::Scale scale;
        {
            Members s(m.required("scale"), "a scale");
            scale.scale.name = read_string(s.required("name"));
            scale.scale.intervals =
                read_list<ScaleInterval>(s.required("intervals"), "intervals", read_interval);
            s.finish();
        }
        Members k(m.required("mapping"), "a key mapping");
        // An alias into scale, so the fields land in the object that is moved into the tuning
        // below. That move has to wait until the mapping is fully read.
        KeyMapping& mapping = scale.mapping;
        mapping.first_key = read_integer<uint8_t>(k.required("first_key"));
        mapping.last_key = read_integer<uint8_t>(k.required("last_key"));
        mapping.middle_key = read_integer<uint8_t>(k.required("middle_key"));
        mapping.reference_key = read_integer<uint8_t>(k.required("reference_key"));
        mapping.reference_hz = read_float<double>(k.required("reference_hz"));
        mapping.formal_octave = read_integer<int32_t>(k.required("formal_octave"));
        mapping.degrees =
            read_list<std::optional<int32_t>>(k.required("degrees"), "degrees", read_degree);
        k.finish();
        tuning.value = std::move(scale);
    } else if (type == "key_frequencies") {
        TuningDocument::KeyFrequencies keys;
        keys.name = read_string(m.required("name"));
        keys.reference_key = read_integer<uint8_t>(m.required("reference_key"));
        keys.frequencies_hz = read_list<std::optional<double>>(m.required("frequencies_hz"),
                                                               "frequencies", read_frequency);
        tuning.value = std::move(keys);
    } else if (type != "equal_temperament") {
        refuse("unknown tuning \"" + type + "\"");
    }
    m.finish();
    return tuning;
}

TuningControls read_tuning_controls(const Value& value) {
    Members m(value, "the tuning controls");
    TuningControls controls;
    controls.transpose_semitones = read_float<float>(m.required("transpose_semitones"));
    controls.fine_cents = read_float<float>(m.required("fine_cents"));
    // A null has two readings. With a transpose of 2 it means no reference and leaves reference_hz
    // unset; with both controls at zero it becomes NaN. The comparison is on bits, so negative
    // zero, whose sign bit is set, does not count as neutral.
    const Value& reference = m.required("reference_hz");
    if (reference.type != Value::Type::Null) {
        controls.reference_hz = read_float<double>(reference);
    } else if (std::bit_cast<uint32_t>(controls.transpose_semitones) == 0 &&
               std::bit_cast<uint32_t>(controls.fine_cents) == 0) {
        // Neutral controls are written only for a reference, so this null was a reference
        // that is not a finite number.
        controls.reference_hz = std::numeric_limits<double>::quiet_NaN();
    }
    m.finish();
    return controls;
}

PatchDocument read_patch(const Value& value) {
    Members m(value, "the patch");
    PatchDocument patch;
    // The version is read and stored but selects nothing here: the same sequence of members is
    // expected whatever its value.
    patch.schema_version = read_integer<uint32_t>(m.required("schema_version"));
    patch.control_precision = optional_law<ControlPrecision>(m, "control_precision");
    patch.signal_precision = optional_law<NumericPrecision>(m, "signal_precision");
    patch.parameter_precision = optional_law<NumericPrecision>(m, "parameter_precision");
    patch.target_precision = optional_law<NumericPrecision>(m, "target_precision");
    patch.mapping_precision = optional_law<NumericPrecision>(m, "mapping_precision");
    patch.name = read_string(m.required("name"));
    patch.nodes = read_list<PatchNode>(m.required("nodes"), "nodes", read_node);
    patch.cables = read_list<Cable>(m.required("cables"), "cables", read_cable);
    if (const Value* modulations = m.optional("modulations")) {
        patch.modulations = read_list<Modulation>(*modulations, "modulations", read_modulation);
        // Leaving the member out already means no modulations, so refusing an empty list keeps a
        // single written form for that case.
        if (patch.modulations.empty()) {
            refuse("an empty modulation list is left out");
        }
    }
    patch.output = NodeId{read_integer<uint32_t>(m.required("output"))};
    patch.voice = read_voice(m.required("voice"));
    patch.voice_envelope_law = optional_law<LawAccuracy>(m, "voice_envelope_law");
    // Without this member the patch keeps the mode it was constructed with. The same holds for the
    // optional tuning, controls, memory, spectra and samples below.
    if (const Value* mode = m.optional("play_mode")) {
        patch.play_mode = read_play_mode(*mode);
    }
    patch.macros = read_list<Macro>(m.required("macros"), "macros", read_macro);
    patch.quality = read_named<RenderQuality>(m.required("quality"));
    patch.wavetables =
        read_list<WavetableAsset>(m.required("wavetables"), "wavetables", read_wavetable);
    if (const Value* tuning = m.optional("tuning")) {
        patch.tuning = read_tuning(*tuning);
    }
    if (const Value* controls = m.optional("tuning_controls")) {
        patch.tuning_controls = read_tuning_controls(*controls);
    }
    if (const Value* memory = m.optional("control_memory")) {
        patch.control_memory = read_control_memory(*memory);
    }
    if (const Value* spectra = m.optional("spectra")) {
        patch.spectra = read_list<SpectrumAsset>(*spectra, "spectra", read_spectrum);
    }
    if (const Value* samples = m.optional("samples")) {
        patch.samples = read_list<SampleAsset>(*samples, "samples", read_sample);
    }
    // Checks only the patch's own members; each nested object was closed by its own reader.
    m.finish();
    return patch;
}

graph::EffectNodeKind read_effect_kind(const Value& value) {
    // Builds the kind for each tag in turn and compares names, so the result comes with its
    // members at their initial values, ready to be overwritten. The lambda can end in refuse
    // because that never returns.
    const auto by_name = [](const std::string& name) {
        for (uint8_t tag = 0; tag < EFFECT_NODE_KIND_COUNT; ++tag) {
            graph::EffectNodeKind kind = effect_node_kind(tag);
            if (kind.name() == name) {
                return kind;
            }
        }
        refuse("unknown effect kind \"" + name + "\"");
    };
    if (value.type == Value::Type::String) {
        graph::EffectNodeKind kind = by_name(value.text);
        // A bare name has no room for members, so these tags are turned away in this form. A new
        // kind with members needs its tag added here as well as a branch below.
        if (kind.tag() == 3 || kind.tag() == 4 || kind.tag() == 9 || kind.tag() == 11) {
            refuse("effect kind \"" + value.text + "\" needs its members");
        }
        return kind;
    }
    need(value, Value::Type::Object, "an effect kind");
    // In object form the single key is the kind's name and its value holds the members.
    if (value.keys.size() != 1) {
        refuse("an effect kind object holds one member");
    }
    graph::EffectNodeKind kind = by_name(value.keys.front());
    Members m(value.values.front(), "an effect kind's members");
    // get_if returns a pointer into kind itself, so what is written through it is part of the
    // returned value.
    if (auto* equalizer = std::get_if<graph::EffectNodeKind::Equalizer>(&kind.value)) {
        equalizer->mode = read_enum<graph::EqBandType>(
            m.required("mode"), [](graph::EqBandType t) { return graph::band_type_name(t); });
    } else if (auto* echo = std::get_if<graph::EffectNodeKind::Echo>(&kind.value)) {
        echo->maximum_delay_ms = read_float<float>(m.required("maximum_delay_ms"));
    } else if (auto* clipper = std::get_if<graph::EffectNodeKind::SoftClipper>(&kind.value)) {
        clipper->mode = read_enum<graph::SoftClipperMode>(
            m.required("mode"), [](auto mode) { return graph::soft_clipper_mode_name(mode); });
    } else if (auto* phaser = std::get_if<graph::EffectNodeKind::Phaser>(&kind.value)) {
        phaser->stages = read_integer<uint32_t>(m.required("stages"));
    } else {
        // A kind without members is refused as an object, even an empty one, so its bare name is
        // the only form accepted.
        refuse("effect kind \"" + value.keys.front() + "\" has no members");
    }
    m.finish();
    return kind;
}

// Wraps an object key as a string value so that read_enum, which takes a Value, can look up names
// that occur as keys.
Value name_value(const std::string& name) {
    Value value(Value::Type::String);
    value.text = name;
    return value;
}

graph::EffectNodeDocument read_effect_node(const Value& value) {
    Members m(value, "an effect node");
    graph::EffectNodeDocument node;
    node.id = read_integer<uint32_t>(m.required("id"));
    node.kind = read_effect_kind(m.required("kind"));
    const Value& parameters = need(m.required("parameters"), Value::Type::Object, "parameters");
    for (std::size_t i = 0; i < parameters.keys.size(); ++i) {
        const auto key = read_enum<graph::EffectParameterKey>(
            name_value(parameters.keys[i]),
            [](graph::EffectParameterKey k) { return graph::key_name(k); });
        // The parameters go into a keyed container that holds one value per key, so emplace
        // reports a repeat and the document is refused instead of losing the second value. Patch
        // parameters differ in that read_parameter_map keeps repeats.
        if (!node.parameters.emplace(key, read_float<double>(parameters.values[i])).second) {
            refuse("effect parameter \"" + parameters.keys[i] + "\" twice");
        }
    }
    node.inputs =
        read_list<graph::EffectConnection>(m.required("inputs"), "inputs", [](const Value& v) {
            Members input(v, "an effect input");
            graph::EffectConnection connection;
            connection.source = read_integer<uint32_t>(input.required("source"));
            connection.gain = read_float<double>(input.required("gain"));
            input.finish();
            return connection;
        });
    m.finish();
    return node;
}

graph::EffectBusesDocument read_buses(const Value& value) {
    Members m(value, "the bus set");
    graph::EffectBusesDocument document;
    document.buses = read_list<graph::EffectBus>(m.required("buses"), "buses", [](const Value& v) {
        Members b(v, "a bus");
        graph::EffectBus bus;
        const Value& target = b.required("bus");
        // A bus is written either as the text "master" or as an object such as {"track":2}. The
        // track is read into eight bits, so 256 is refused.
        if (target.type == Value::Type::String) {
            if (target.text != "master") {
                refuse("unknown bus \"" + target.text + "\"");
            }
            bus.bus = graph::EffectBusTarget::master();
        } else {
            Members t(target, "a track bus");
            bus.bus = graph::EffectBusTarget::track_bus(read_integer<uint8_t>(t.required("track")));
            t.finish();
        }
        // The graph has a cursor of its own, and both it and the bus must be finished, since
        // neither sees the other's surplus members.
        Members g(b.required("graph"), "an effects graph");
        bus.graph.schema_version = read_integer<uint32_t>(g.required("schema_version"));
        bus.graph.nodes = read_list<graph::EffectNodeDocument>(g.required("nodes"), "effect nodes",
                                                               read_effect_node);
        bus.graph.output = read_integer<uint32_t>(g.required("output"));
        g.finish();
        b.finish();
        return bus;
    });
    m.finish();
    return document;
}

// Brings three kinds of failure to one error string: the parser stopping with a stored message, a
// refusal thrown by a reader, and an exception from the JSON library. Exceptions of other types,
// such as a failed allocation, pass through to the caller.
template <typename T, typename Read>
std::expected<T, std::string> read_document(std::string_view text, Read read) {
    TreeBuilder builder;
    try {
        // The parser is strict by default, so text after the first complete value is an error as
        // well.
        if (!nlohmann::json::sax_parse(text, &builder)) {
            return std::unexpected(builder.error());
        }
        // The tree is destroyed on return, so a reader must copy or own whatever it keeps in its
        // result.
        return read(builder.root);
    } catch (const ReadFailure& failure) {
        return std::unexpected(failure.message);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("not JSON: ") + e.what());
    }
}

} // namespace

// The caller gets either a complete patch or a message, never a partly filled document.
std::expected<PatchDocument, std::string> read_patch_json(std::string_view text) {
    return read_document<PatchDocument>(text, read_patch);
}

// The top-level object has the same form as the tuning member inside a patch, since both go
// through read_tuning.
std::expected<TuningDocument, std::string> read_tuning_json(std::string_view text) {
    return read_document<TuningDocument>(text, read_tuning);
}

// The top-level value is an object whose single member is the list of buses.
std::expected<graph::EffectBusesDocument, std::string>
read_effect_buses_json(std::string_view text) {
    return read_document<graph::EffectBusesDocument>(text, read_buses);
}

} // namespace synth_core::testing
