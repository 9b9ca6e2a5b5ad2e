# Sourced by stand-ins that answer from scenario data. answer KEY prints
# /run/sim/standin/KEY.out (when present) and exits with the number in
# /run/sim/standin/KEY.exit (default 0), or dies of the signal named in
# /run/sim/standin/KEY.signal. Scenario builders write those files.
answer() {
  local d=/run/sim/standin
  [ -f "$d/$1.out" ] && cat "$d/$1.out"
  [ -f "$d/$1.signal" ] && kill -s "$(cat "$d/$1.signal")" $$
  local rc=0
  [ -f "$d/$1.exit" ] && rc=$(cat "$d/$1.exit")
  exit "$rc"
}
