// The phenology engine's entry points.
#pragma once

#include "maize/args.h"
#include "maize/failure.h"
#include "maize/state.h"

namespace maize {

// The engine on any state: nothing here reads a file or writes any output.

// Step I2 of a run initialisation: set the state and outputs to the start of
// a run, from the parameters that the state holds now.
void start_run(PhenologyState& s, const PhenolArgs& a);

// One daily step (thermal time, then the branch of the entry stage code).
// A crop failure on this day is returned, not reported.
Failure step(PhenologyState& s, const PhenolArgs& a, int nl);

// The engine on the process-wide record, as the native routine runs it.

// One call of the engine. nl is the extent of each of the three layer arrays
// (dlayr, ll, sw); nothing is read outside them. A run initialisation whose
// loading fails throws LoadError (maize/loading.h) after closing its files.
void phenol(const PhenolArgs& a, int nl);

// A run initialisation from the parameters the record holds now: closes the
// ecotype file the loading left open, then start_run. No file is read.
void init_run(const PhenolArgs& a);

// One daily step; a crop failure's message goes to standard output and then
// to the detail output once the step is complete.
void daily_step(const PhenolArgs& a, int nl);

}  // namespace maize

extern "C" {
// The native routine: 38 references in call order, layer arrays of extent 1.
// A loading failure writes its one line (a blank and the code) to standard
// output and ends the process with exit status 1.
void mz_phenol(int* fileid, int* dynamic, float* dayl, float* dlayr, int* leafno,
               float* ll, int* nlayr, float* snow, float* srad, float* sump,
               float* sw, float* tmax, float* tmin, float* twilen, float* xn,
               int* yrdoy, int* yrsim, float* cumdtt, float* dtt, float* ears,
               float* gpp, int* isdate, int* istage, int* mdate, int* stgdoy,
               float* sumdtt, float* xnti, float* tlno, float* xstage,
               int* yremrg, float* rue, float* kcan, float* kep, float* p3,
               float* tsen, int* cday, float* seedfrac, float* vegfrac);
}
