// Doc strings of the module and of its routines.
#pragma once

namespace mzb::docs {

// Becomes the module's __doc__ in fill_namespace. The mz_phenol signature spans several literals
// that are joined without a separator, so the comma after yrdoy has to stay at the end of its
// literal; without it the text would read yrdoyyrsim.
inline constexpr const char* module =
    "This module 'mz' is auto-generated with f2py (version:1.21.4).\n"
    "Functions:\n"
    "  upcase = upcase(inchar)\n"
    "  ignore(lun,linexp,isect,chartest)\n"
    "  find(lunum,name,lnum,found)\n"
    "  mz_phenol(fileid,dynamic,dayl,dlayr,leafno,ll,nlayr,snow,srad,sump,sw,tmax,tmin,twilen,xn,yrdoy,"
    "yrsim,cumdtt,dtt,ears,gpp,isdate,istage,mdate,stgdoy,sumdtt,xnti,tlno,xstage,yremrg,rue,kcan,kep,p3,"
    "tsen,cday,seedfrac,vegfrac)\n"
    ".";

// The len=1 on both sides matches call_upcase, which asks for one-character buffers for the
// argument and the result and returns the result as bytes.
inline constexpr const char* upcase =
    "upcase = upcase(inchar)\n\nWrapper for ``upcase``.\n\n"
    "Parameters\n----------\ninchar : input string(len=1)\n\n"
    "Returns\n-------\nupcase : string(len=1)";

// The len=-1 is the value of length_from_object: call_ignore passes it so that chartest keeps the
// object's own length instead of a fixed one.
inline constexpr const char* ignore =
    "ignore(lun,linexp,isect,chartest)\n\nWrapper for ``ignore``.\n\n"
    "Parameters\n----------\nlun : input int\nlinexp : input int\nisect : input int\n"
    "chartest : input string(len=-1)";

// lnum and found count as input because call_find hands the routine local copies and returns None,
// so values written to them do not reach the caller.
inline constexpr const char* find =
    "find(lunum,name,lnum,found)\n\nWrapper for ``find``.\n\n"
    "Parameters\n----------\nlunum : input int\nname : input string(len=6)\nlnum : input int\n"
    "found : input int";

// The eight in/output entries are the arguments that phenol_args marks with an inout kind. This is
// a plain literal, so a change of order or kind there has to be repeated here by hand.
inline constexpr const char* mz_phenol =
    "mz_phenol(fileid,dynamic,dayl,dlayr,leafno,ll,nlayr,snow,srad,sump,sw,tmax,tmin,twilen,xn,yrdoy,"
    "yrsim,cumdtt,dtt,ears,gpp,isdate,istage,mdate,stgdoy,sumdtt,xnti,tlno,xstage,yremrg,rue,kcan,kep,p3,"
    "tsen,cday,seedfrac,vegfrac)\n\nWrapper for ``mz_phenol``.\n\n"
    "Parameters\n----------\n"
    "fileid : input int\n"
    "dynamic : input int\n"
    "dayl : input float\n"
    "dlayr : input rank-1 array('f') with bounds (1)\n"
    "leafno : input int\n"
    "ll : input rank-1 array('f') with bounds (1)\n"
    "nlayr : input int\n"
    "snow : input float\n"
    "srad : input float\n"
    "sump : input float\n"
    "sw : input rank-1 array('f') with bounds (1)\n"
    "tmax : input float\n"
    "tmin : input float\n"
    "twilen : input float\n"
    "xn : input float\n"
    "yrdoy : input int\n"
    "yrsim : input int\n"
    "cumdtt : in/output rank-0 array(float,'f')\n"
    "dtt : in/output rank-0 array(float,'f')\n"
    "ears : input float\n"
    "gpp : input float\n"
    "isdate : input int\n"
    "istage : in/output rank-0 array(int,'i')\n"
    "mdate : input int\n"
    "stgdoy : in/output rank-1 array('i') with bounds (20)\n"
    "sumdtt : in/output rank-0 array(float,'f')\n"
    "xnti : input float\n"
    "tlno : input float\n"
    "xstage : input float\n"
    "yremrg : in/output rank-0 array(int,'i')\n"
    "rue : input float\n"
    "kcan : input float\n"
    "kep : input float\n"
    "p3 : in/output rank-0 array(float,'f')\n"
    "tsen : input float\n"
    "cday : in/output rank-0 array(int,'i')\n"
    "seedfrac : input float\n"
    "vegfrac : input float";

}  // namespace mzb::docs
