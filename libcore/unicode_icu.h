// ICU, loaded on the first call that needs it; not installed.
//
// The Unicode helpers reach ICU only through the table below, so that a
// program that never asks for case-insensitive text handling neither links
// nor maps ICU. The table is filled from the versioned shared libraries of
// the ICU whose headers the library was built with, by the versioned entry
// point names those headers define.
#ifndef VLIBC_UNICODE_ICU_H
#define VLIBC_UNICODE_ICU_H

#include "vlibc_internal.h"

#include <unicode/ucol.h>
#include <unicode/ustring.h>

namespace vlibc {

struct IcuApi {
  decltype(&u_strFromUTF8) strFromUTF8;
  decltype(&u_strToUTF8) strToUTF8;
  decltype(&u_strToUpper) strToUpper;
  decltype(&ucol_open) colOpen;
  decltype(&ucol_close) colClose;
  decltype(&ucol_strcoll) colStrcoll;
  decltype(&ucol_getSortKey) colGetSortKey;
};

// The ICU entry points, loading ICU on the first call. Null when ICU cannot
// be loaded: then code is raised at site (the calling operation's own unit
// and line) and the reason is logged once; a later call tries again.
const IcuApi *Icu(RaiseSite site, unsigned int code);

}  // namespace vlibc

#endif
