// The phenology engine's entry points.
#pragma once

#include "maize/args.h"

namespace maize {

// One call of the engine. nl is the extent of each of the three layer arrays
// (dlayr, ll, sw); nothing is read outside them. A run initialisation whose
// loading fails throws LoadError (maize/loading.h) after closing its files.
void phenol(const PhenolArgs& a, int nl);

// Step I2 of a run initialisation: set the state and outputs to the start of
// a run, from the parameters that the state holds now. No file is read.
void init_run(const PhenolArgs& a);

// One daily step (thermal time, then the branch of the entry stage code).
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
