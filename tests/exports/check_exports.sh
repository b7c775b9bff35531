#!/usr/bin/env bash
# check_exports.sh LIBRARY ENTRY_POINT... -- [PATTERN...]
#
# Fails unless the dynamic symbol table of LIBRARY defines every ENTRY_POINT and nothing else but
# symbols whose demangled names match one of the PATTERNs (shell patterns).
#
# Why these are the only ones allowed: the platform's class creation opens a component library
# and looks up DllGetClassObject and DllCanUnloadNow by name, and knregsvr looks up
# DllRegisterServer and DllUnregisterServer; every other crossing is an interface pointer. The
# PATTERNs are the functions a library declares for in-process clients that link it (the
# spreadsheet stand-in's create, open and save a workbook). Anything else exported (a static
# library's code, the standard library's template instances, typeinfo) would be bound by name
# across libraries and would keep the library from unloading.
set -euo pipefail
lib=$1
shift
entry_points=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  entry_points+=("$1")
  shift
done
[ $# -gt 0 ] && shift
patterns=("$@")

[ -f "$lib" ] || { echo "no such library: $lib"; exit 1; }
symbols=$(nm -D -C --defined-only "$lib" | cut -d' ' -f3-)

status=0
for e in "${entry_points[@]}"; do
  grep -qxF "$e" <<<"$symbols" || { echo "$lib: entry point $e is not exported"; status=1; }
done
while IFS= read -r s; do
  [ -n "$s" ] || continue
  allowed=0
  for e in "${entry_points[@]}"; do [ "$s" = "$e" ] && allowed=1; done
  for p in "${patterns[@]}"; do
    # shellcheck disable=SC2053  # the pattern is meant to match
    [[ $s == $p ]] && allowed=1
  done
  [ $allowed = 1 ] || { echo "$lib exports $s"; status=1; }
done <<<"$symbols"
[ $status = 0 ] && echo "$lib exports its entry points$([ ${#patterns[@]} -gt 0 ] && echo " and ${patterns[*]}") only"
exit $status
