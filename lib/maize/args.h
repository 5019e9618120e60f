// The 38 arguments of mz_phenol, every one by reference, in call order.
#pragma once

namespace maize {

struct PhenolArgs {
  int* fileid;
  int* dynamic;
  float* dayl;
  float* dlayr;    // [nl]
  int* leafno;
  float* ll;       // [nl]
  int* nlayr;
  float* snow;
  float* srad;
  float* sump;
  float* sw;       // [nl]
  float* tmax;
  float* tmin;
  float* twilen;
  float* xn;
  int* yrdoy;
  int* yrsim;
  float* cumdtt;
  float* dtt;
  float* ears;
  float* gpp;
  int* isdate;
  int* istage;
  int* mdate;
  int* stgdoy;     // [20], stgdoy[k-1] is entry k
  float* sumdtt;
  float* xnti;
  float* tlno;
  float* xstage;
  int* yremrg;
  float* rue;
  float* kcan;
  float* kep;
  float* p3;
  float* tsen;
  int* cday;
  float* seedfrac;
  float* vegfrac;
};

// Phase code of a run initialisation; every other value is a daily step.
inline constexpr int runinit = 1;

// Number of entries of stgdoy.
inline constexpr int nstg = 20;

}  // namespace maize
