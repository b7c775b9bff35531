#!/usr/bin/env bash
# check_no_code_of.sh PROGRAM PATTERN...
#
# Fails when PROGRAM defines a symbol whose demangled name matches one of the extended regular
# expressions: a front end reaches the deliverables through their registered classes, so none of
# their code may be linked into it.
set -euo pipefail
program=$1
shift
[ -f "$program" ] || { echo "no such program: $program"; exit 1; }
status=0
for p in "$@"; do
  if found=$(nm -C --defined-only "$program" | cut -d' ' -f3- | grep -E "$p"); then
    echo "$program holds code it should reach through the registry ($p):"
    head -5 <<<"$found"
    status=1
  fi
done
[ $status = 0 ] && echo "$program holds none of: $*"
exit $status
