#pragma once

#include "tavrin_engine/domain/jobs.hpp"

#include <cstdint>
#include <optional>

// Applying the work thread's answers: each outcome that answers the awaited job of the
// current session lands in the session and the window; any other is dropped silently.
namespace tavrin::app {

class App;

// Whether `outcome` answers the job the session awaits in its current session.
bool outcome_is_current(const App& app, const tavrin_engine::domain::EngineJobOutcome& outcome);

// Applies one outcome, or drops it when it is stale. UI thread, inside the frame.
void apply_outcome(App& app, tavrin_engine::domain::EngineJobOutcome outcome);

} // namespace tavrin::app
