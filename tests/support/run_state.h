// Puts the process-wide run state (option and outcome bits, the adapter
// table and its counters, the report path) back to how a run starts, so
// that one unit test cannot leak into the next.
#pragma once

void reset_run_state();
