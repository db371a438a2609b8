#!/usr/bin/env bash
# A build without the server client: the desk and orvellan-base given a
# server's URI refuse it at once, saying why, before anything else happens.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
desk=$1
tool=${2:-}
uri="postgresql:///orvellan?host=/nonexistent"
folder=$(mktemp -d "${TMPDIR:-/tmp}/orvellan-noserver-XXXXXX")
trap 'rm -rf "$folder"' EXIT
cd "$folder"

# No terminal is needed for the refusal: it comes before the desk takes one.
out=$("$desk" --base "$uri" 2>&1 </dev/null)
check "desk --base URI" 2 $? "$out" "this build has no server support"
out=$(ORVELLAN_BASE=$uri "$desk" 2>&1 </dev/null)
check "desk with ORVELLAN_BASE" 2 $? "$out" "this build has no server support"
if [ -n "$tool" ]; then
  # A failed command's status is its own (check's 2 also means damage found):
  # any but 0.
  for command in check export init bookings; do
    out=$("$tool" "$command" "$uri" 2>&1 </dev/null)
    status=$?
    check "orvellan-base $command URI" failed "$([ $status -ne 0 ] && echo failed || echo 0)" "$out" \
      "this build has no server support"
  done
  : >vorla.dat
  out=$("$tool" check vorla.dat 2>&1); check "orvellan-base check of a file" 0 $? "$out" ""
fi
checked
