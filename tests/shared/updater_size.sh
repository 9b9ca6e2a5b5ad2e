#!/bin/bash
# updater_size.sh PROGRAM [LIMIT]: fails when PROGRAM, stripped, is larger
# than LIMIT bytes (default 2,000,000), or when it holds the C++ stream and
# locale machinery, which alone adds about 0.8 MB to the static updater.
set -euo pipefail
prog=$1
limit=${2:-2000000}
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
strip -o "$tmp" "$prog"
size=$(stat -c %s "$tmp")
found=$(nm -C "$prog" | grep -E ' (T|W) std::(__cxx11::)?(basic_[io]?(string|f)?stream|time_get|money_get)<' || true)
streams=$(grep -c . <<<"$found" || true)
echo "$prog: $size bytes stripped (limit $limit), $streams stream or locale functions"
if [ "$streams" -gt 0 ]; then
  sed -n 1,5p <<<"$found" >&2
  echo "the updater links the C++ streams; read files with stdio" >&2
  exit 1
fi
[ "$size" -le "$limit" ]
