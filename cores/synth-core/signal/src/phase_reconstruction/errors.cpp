/*
 * Renders phase reconstruction errors and work counters as text in the form Name { field: value }.
 * Enums become their enumerator names through the free message overloads, while structs assemble
 * their text with RecordText and nest the text of inner records as field values. Errors that hold
 * a variant visit their cause to pick the form. The stream operators print what message returns,
 * so both routes give the same text.
 */
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include "base_core/overloaded.hpp"

#include <charconv>
#include <cmath>
#include <ostream>

namespace synth_core::phase_reconstruction {

namespace {

// Appends `name { ` ... ` }` around fields given as `field: value` pieces.
class RecordText {
public:
    // Writes the opening at once and keeps a reference, so the string must outlive this object.
    // The closing brace appears only when close is called, as there is no destructor to add it.
    RecordText(std::string& out, std::string_view name) : out_(out) {
        out_ += name;
        out_ += " { ";
    }
    RecordText& field(std::string_view name, std::string_view value) {
        // The separator goes before each field but the first, so no trailing comma is left to
        // remove.
        if (!first_) {
            out_ += ", ";
        }
        first_ = false;
        out_ += name;
        out_ += ": ";
        out_ += value;
        return *this;
    }
    RecordText& field(std::string_view name, uint64_t value) {
        // The temporary string lives until the end of the full expression, so the view stays valid
        // while the text overload copies it.
        return field(name, std::string_view(std::to_string(value)));
    }
    // Doubles need this separate name: passed to field they would convert to uint64_t and lose
    // their fraction.
    RecordText& field_f64(std::string_view name, double value) {
        return field(name, std::string_view(format_f64(value)));
    }
    void close() { out_ += " }"; }

private:
    std::string& out_;
    bool first_ = true;
};

void append_work(std::string& out, const PhaseMixtureWork& work) {
    RecordText text(out, "PhaseMixtureWork");
    // Field names and their order come from for_each_counter. The cast sends every counter,
    // whatever its integer width, to the integer overload.
    work.for_each_counter(
        [&](std::string_view name, auto value) { text.field(name, static_cast<uint64_t>(value)); });
    text.close();
}

void append_return_failure(std::string& out, const PhaseReturnFailure& failure) {
    // The temporary RecordText lasts until the semicolon, which is what lets the chained calls
    // return references to it.
    RecordText(out, "PhaseReturnFailure")
        .field("stage", message(failure.stage))
        .field("lane", failure.lane)
        .close();
}

} // namespace

// Gives the shortest text that reads back as the same double, always recognisable as floating
// point. NaN and infinities are handled first because the suffix step below would turn them into
// text such as inf.0.
std::string format_f64(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    // The shortest form of a double takes at most 24 characters, so 40 is enough. to_chars writes
    // no terminator, which is why the string is built from the returned end pointer.
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 1 becomes 1.0, while 0.5 and 1e+30 already contain a point or an exponent and stay as they
    // are.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// The views refer to string literals and so never dangle. A value outside the enumerators falls
// past the switch and yields a question mark. With no default label, compilers can warn when a new
// enumerator lacks a case.
std::string_view message(PhaseMixtureFailure failure) noexcept {
    switch (failure) {
    case PhaseMixtureFailure::InvalidInterval:
        return "InvalidInterval";
    case PhaseMixtureFailure::InvalidTrajectory:
        return "InvalidTrajectory";
    case PhaseMixtureFailure::NonfiniteEnclosure:
        return "NonfiniteEnclosure";
    case PhaseMixtureFailure::WorkBudgetExceeded:
        return "WorkBudgetExceeded";
    case PhaseMixtureFailure::ComponentBudgetExceeded:
        return "ComponentBudgetExceeded";
    case PhaseMixtureFailure::BoundaryBudgetExceeded:
        return "BoundaryBudgetExceeded";
    case PhaseMixtureFailure::DepthLimit:
        return "DepthLimit";
    case PhaseMixtureFailure::PrecisionFloor:
        return "PrecisionFloor";
    case PhaseMixtureFailure::AccuracyNotMet:
        return "AccuracyNotMet";
    }
    return "?";
}

// Supplies the stage field in the text of a PhaseReturnFailure.
std::string_view message(PhaseReturnStage stage) noexcept {
    switch (stage) {
    case PhaseReturnStage::Input:
        return "Input";
    case PhaseReturnStage::Halfband1:
        return "Halfband1";
    case PhaseReturnStage::Halfband2:
        return "Halfband2";
    case PhaseReturnStage::Halfband3:
        return "Halfband3";
    case PhaseReturnStage::Halfband4:
        return "Halfband4";
    case PhaseReturnStage::FinalReturn:
        return "FinalReturn";
    }
    return "?";
}

std::string_view message(WavetablePreparationFailure failure) noexcept {
    switch (failure) {
    case WavetablePreparationFailure::InvalidRate:
        return "InvalidRate";
    case WavetablePreparationFailure::UnsupportedArithmetic:
        return "UnsupportedArithmetic";
    case WavetablePreparationFailure::HarmonicPreparation:
        return "HarmonicPreparation";
    case WavetablePreparationFailure::TaylorPreparation:
        return "TaylorPreparation";
    case WavetablePreparationFailure::ReaderPreparation:
        return "ReaderPreparation";
    case WavetablePreparationFailure::NonfiniteBounds:
        return "NonfiniteBounds";
    }
    return "?";
}

std::string_view message(ParameterPrecision precision) noexcept {
    switch (precision) {
    case ParameterPrecision::Binary32:
        return "Binary32";
    case ParameterPrecision::Binary64:
        return "Binary64";
    }
    return "?";
}

std::string PhaseMixtureWork::message() const {
    std::string out;
    append_work(out, *this);
    return out;
}

// The work counters are rendered by their own message first, so their braces appear nested inside
// this record.
std::string PhaseMixtureIntegrationError::message() const {
    std::string out;
    RecordText text(out, "PhaseMixtureIntegrationError");
    // Qualified because inside this member function the plain name message finds the member and
    // hides the free overloads.
    text.field("failure", phase_reconstruction::message(failure))
        .field("interval_index", interval_index)
        .field_f64("begin", begin)
        .field_f64("end", end)
        .field("work", std::string_view(work.message()));
    text.close();
    return out;
}

// Shares its helper with DecimatorBoundsFailure, so a return failure reads the same alone or
// wrapped.
std::string PhaseReturnFailure::message() const {
    std::string out;
    append_return_failure(out, *this);
    return out;
}

std::string DecimatorBoundsFailure::message() const {
    std::string out;
    // std::visit compiles only if every alternative has a handler, so a new cause has to be given
    // its text here.
    std::visit(base_core::Overloaded{
                   [&](const Prefilter& prefilter) {
                       RecordText(out, "Prefilter")
                           .field("interval_index", prefilter.interval_index)
                           .close();
                   },
                   [&](const Return& returned) {
                       out += "Return(";
                       append_return_failure(out, returned.failure);
                       // Closes the Return( wrapper, whose content is a complete
                       // PhaseReturnFailure record.
                       out += ")";
                   },
                   [&](const Output&) { out += "Output"; },
               },
               cause);
    return out;
}

// Causes without data print as a bare name, a wrapped integration error uses parentheses, and the
// rest use braces. Prefilter and Return also report the work done, unlike the causes of the same
// names in DecimatorBoundsFailure.
std::string ReconstructionError::message() const {
    std::string out;
    std::visit(base_core::Overloaded{
                   [&](const UnsupportedArithmetic&) { out += "UnsupportedArithmetic"; },
                   [&](const LookupRateMismatch& mismatch) {
                       RecordText(out, "LookupRateMismatch")
                           .field_f64("expected", mismatch.expected)
                           .field_f64("actual", mismatch.actual)
                           .close();
                   },
                   [&](const Integration& integration) {
                       out += "Integration(" + integration.error.message() + ")";
                   },
                   [&](const Prefilter& prefilter) {
                       RecordText(out, "Prefilter")
                           .field("interval_index", prefilter.interval_index)
                           .field("work", std::string_view(prefilter.work.message()))
                           .close();
                   },
                   [&](const Return& returned) {
                       RecordText(out, "Return")
                           .field("failure", std::string_view(returned.failure.message()))
                           .field("work", std::string_view(returned.work.message()))
                           .close();
                   },
                   [&](const Bounds& bounds) {
                       // The failure text may itself hold a wrapped record, so braces can nest
                       // several levels deep here.
                       RecordText(out, "Bounds")
                           .field("failure", std::string_view(bounds.failure.message()))
                           .field("work", std::string_view(bounds.work.message()))
                           .close();
                   },
               },
               cause);
    return out;
}

// A tick value of 5 reads InternalPhaseTicks(5).
std::string InternalPhaseTicks::message() const {
    return "InternalPhaseTicks(" + std::to_string(ticks) + ")";
}

// The enum operators call the free message overloads, which return views and allocate nothing. The
// struct operators further down build a temporary string and stream it whole.
std::ostream& operator<<(std::ostream& out, PhaseMixtureFailure failure) {
    return out << message(failure);
}
std::ostream& operator<<(std::ostream& out, PhaseReturnStage stage) {
    return out << message(stage);
}
std::ostream& operator<<(std::ostream& out, WavetablePreparationFailure failure) {
    return out << message(failure);
}
std::ostream& operator<<(std::ostream& out, ParameterPrecision precision) {
    return out << message(precision);
}
std::ostream& operator<<(std::ostream& out, const PhaseMixtureWork& work) {
    return out << work.message();
}
std::ostream& operator<<(std::ostream& out, const PhaseMixtureIntegrationError& error) {
    return out << error.message();
}
std::ostream& operator<<(std::ostream& out, const PhaseReturnFailure& failure) {
    return out << failure.message();
}
std::ostream& operator<<(std::ostream& out, const DecimatorBoundsFailure& failure) {
    return out << failure.message();
}
std::ostream& operator<<(std::ostream& out, const ReconstructionError& error) {
    return out << error.message();
}
std::ostream& operator<<(std::ostream& out, const InternalPhaseTicks& ticks) {
    return out << ticks.message();
}

} // namespace synth_core::phase_reconstruction
