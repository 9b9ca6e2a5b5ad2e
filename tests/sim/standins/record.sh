# Sourced by stand-ins: record_call appends one line to the calls log with the
# program name and its arguments, separated by the unit separator (0x1f).
record_call() {
  local IFS=$'\x1f'
  printf '%s\n' "$(basename "$0")$IFS$*" >> /sim/out/calls
}
