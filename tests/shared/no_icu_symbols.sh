#!/bin/bash
# no_icu_symbols.sh PROGRAM ICU_VERSION: fails when PROGRAM's symbol table
# holds any symbol of ICU (versioned C entry points such as u_strToUpper_72,
# the icu_72 C++ namespace, the icudt72 data). The same pattern must find
# ICU's symbols in ICU's own libraries, and PROGRAM must have a symbol table
# at all, so that the check cannot pass by matching nothing.
set -euo pipefail
prog=$1
major=${2%%.*}
pattern="^u[a-z0-9]*_[A-Za-z0-9_]+_${major}\$|icu_${major}|icudt${major}"
syms() { nm -a "$@" 2>/dev/null | awk '{print $NF}'; }
dsyms() { nm -D "$@" 2>/dev/null | awk '{print $NF}'; }
icu_found=$(dsyms "/usr/lib/x86_64-linux-gnu/libicuuc.so.$major" | grep -cE "$pattern" || true)
if [ "$icu_found" -lt 100 ]; then
  echo "the pattern finds only $icu_found symbols in libicuuc.so.$major" >&2
  exit 1
fi
names=$(syms "$prog")
all=$(printf '%s\n' "$names" | wc -l)
if [ "$all" -lt 1000 ] || ! grep -qx main <<<"$names"; then
  echo "$prog has no usable symbol table ($all symbols)" >&2
  exit 1
fi
if grep -E "$pattern" <<<"$names"; then
  echo "$prog holds the ICU symbols above" >&2
  exit 1
fi
echo "$prog: $all symbols, none of ICU ($icu_found found in libicuuc.so.$major by the same pattern)"
