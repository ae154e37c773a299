/*
 * Wraps another instrument and passes each call here straight to it, with arguments, results and
 * errors unchanged. The wrapper owns the wrapped instrument and keeps no note or voice state of
 * its own in these methods, so every answer about sound, keys or cost is that of the inner one.
 */
#include "synth_core/synth/instruments/stand_in/sustain_pedal_wrapper.hpp"

namespace synth_core::instruments::stand_in {

using namespace synth_core::instrument;

// The flag is read through inner_ because the parameter has already been moved from. That needs
// inner_ to be declared ahead of native_sustain_, since members are initialised in declaration
// order. The pointer must not be null, as it is dereferenced here and in every method.
SustainPedalWrapper::SustainPedalWrapper(std::unique_ptr<Instrument> inner)
    : inner_(std::move(inner)), native_sustain_(inner_->has_native_sustain()) {}

std::optional<EffectiveControls> SustainPedalWrapper::effective_controls() const {
    return inner_->effective_controls();
}
bool SustainPedalWrapper::enable_staged_storage() {
    return inner_->enable_staged_storage();
}
std::expected<bool, AdmissionError> SustainPedalWrapper::try_enable_staged_storage() {
    return inner_->try_enable_staged_storage();
}
// The pointer comes from the inner instrument, so rendering through it does not pass through this
// wrapper's render.
StagedBlockRender* SustainPedalWrapper::staged_render() {
    return inner_->staged_render();
}
std::expected<CompactProbeResult, ProbeError>
SustainPedalWrapper::probe_compact(const ProbeRequest& request) {
    return inner_->probe_compact(request);
}
std::expected<ProbeResult, ProbeError> SustainPedalWrapper::probe(const ProbeRequest& request) {
    return inner_->probe(request);
}
// The work reported is that of the inner instrument alone; forwarding adds nothing to it.
std::optional<engine::budget::GraphWork> SustainPedalWrapper::work_model() const {
    return inner_->work_model();
}
std::expected<void, MappingContinuationError>
SustainPedalWrapper::preflight_mapping(const MappingContinuationRequest& request) {
    return inner_->preflight_mapping(request);
}
std::expected<void, MappingContinuationError>
SustainPedalWrapper::install_mapping(const MappingContinuationRequest& request,
                                     const MappingInstallData& data) {
    return inner_->install_mapping(request, data);
}
bool SustainPedalWrapper::supports_global_expression() const {
    return inner_->supports_global_expression();
}
// Question and action go to the same instrument, so the result agrees with what
// supports_global_expression said.
bool SustainPedalWrapper::set_global_expression(const Expression& values) {
    return inner_->set_global_expression(values);
}
bool SustainPedalWrapper::supports_independent_notes() const {
    return inner_->supports_independent_notes();
}
bool SustainPedalWrapper::voice_event(const VoiceEvent& event) {
    return inner_->voice_event(event);
}
bool SustainPedalWrapper::is_note_active(NoteIdentity identity) const {
    return inner_->is_note_active(identity);
}
float SustainPedalWrapper::latency() const {
    return inner_->latency();
}
// Velocity is not inspected here: whether a zero velocity means a release is left to the inner
// instrument, as StandInModel does in its own note_on.
void SustainPedalWrapper::note_on(uint8_t key, float cents, float velocity) {
    inner_->note_on(key, cents, velocity);
}
void SustainPedalWrapper::note_off(uint8_t key) {
    inner_->note_off(key);
}
void SustainPedalWrapper::set_sustain(bool down) {
    inner_->set_sustain(down);
}
bool SustainPedalWrapper::reuses_sounding_voice() const {
    return inner_->reuses_sounding_voice();
}
void SustainPedalWrapper::release_all() {
    inner_->release_all();
}
void SustainPedalWrapper::stop_all() {
    inner_->stop_all();
}
void SustainPedalWrapper::set_parameters(const InstrumentParameters& parameters) {
    inner_->set_parameters(parameters);
}
void SustainPedalWrapper::render(std::span<float> left, std::span<float> right) {
    inner_->render(left, right);
}
// Passed on by reference, so whatever the inner instrument changes in the transport is seen by the
// caller.
void SustainPedalWrapper::set_transport(MusicalTransport& transport) {
    inner_->set_transport(transport);
}
bool SustainPedalWrapper::is_silent() const {
    return inner_->is_silent();
}
uint64_t SustainPedalWrapper::active_voice_count() const {
    return inner_->active_voice_count();
}
bool SustainPedalWrapper::is_key_active(uint8_t key) const {
    return inner_->is_key_active(key);
}
bool SustainPedalWrapper::retrigger_reuses_voice() const {
    return inner_->retrigger_reuses_voice();
}
void SustainPedalWrapper::reset() {
    inner_->reset();
}

} // namespace synth_core::instruments::stand_in
