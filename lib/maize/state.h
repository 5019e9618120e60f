// The PhenologyState: everything mz_phenol keeps from one call to the next.
// One record per process, zero in every field (texts all NUL) at load.
#pragma once

namespace maize {

struct PhenologyState {
  // Crop parameters, set by the loading of a run initialisation.
  float tbase, topt, ropt;   // base, optimum, optimum of stages 4-6 (degC)
  float p2o, djti;           // floral induction: day length limit, duration
  float gdde, dsgft;         // thermal time per unit depth to emergence; silking to grain filling
  float p1, p2, p5;          // juvenile thermal time, photoperiod sensitivity, silking to maturity
  float g2, g3, phint;       // potential grains per plant, unused cultivar field, thermal time per leaf
  float pltpop, sdepth;      // plant population (0 after a crop failure), sowing depth
  float dsgt, dget, swcg;    // dry days to failure, deepest p9, seed-zone water for germination
  int noutdo;                // unit of the detail output (20)

  // Run progress.
  int ndas;                  // day counter from sowing
  int l0;                    // soil layer that holds the seed
  float p9;                  // thermal time from germination to emergence
  float sind;                // summed floral induction
  float sumdtt_2;            // sumdtt at the end of stage 2
  int idurp;                 // daily steps spent in stage 4

  // Working values.
  float dopt;                // the day's optimum temperature
  float tempcn, tempcx;      // snow-corrected minimum and maximum temperature
  float tdsoil, tnsoil;      // daytime and night-time soil temperature
  float th;                  // last hourly temperature
  float ratein;              // the day's floral induction rate
  int l;                     // seed-layer search index
  float cumdep;              // seed-layer search depth

  // Loading storage. Texts are fixed-length, blank-padded, not terminated.
  char fileio[30];
  int lunio, luncrp, luneco;
  char files[12], pathsr[80];
  char filee[12], pather[80];
  char filec[12], pathcr[80];
  char filecc[92], filegc[92];
  char varno[6], vrname[16], econo[6];
  char ecotyp[6], econam[16];
  char section[6];
  int found, linc, lnum, isect, err, errnum;
  char c80[80];
  char c255[255];
};

// The one process-wide record.
extern PhenologyState pstate;

}  // namespace maize
