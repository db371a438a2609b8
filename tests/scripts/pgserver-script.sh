#!/usr/bin/env bash
# The private-server script as a user calls it: help, refusals, a start, and
# a stop twice over, the second saying the server is not running.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
script=$1
folder=$(mktemp -d "${TMPDIR:-/tmp}/orvellan-pgscript-XXXXXX")
chmod 755 "$folder"
trap 'bash "$script" stop "$folder/server" >/dev/null 2>&1; rm -rf "$folder"' EXIT

out=$(bash "$script" --help 2>&1); check "--help" 0 $? "$out" "usage: bash tools/pgserver"
out=$(bash "$script" help 2>&1); check "help" 0 $? "$out" "usage:"
out=$(bash "$script" --bogus 2>&1); check "an unknown option" 2 $? "$out" "unknown option --bogus"
out=$(bash "$script" "$folder/a" "$folder/b" 2>&1); check "two folders" 2 $? "$out" "one folder only"
out=$(bash "$script" --pooler --tls "$folder/c" 2>&1)
check "--pooler with --tls" 2 $? "$out" "not made by this script"
check "no folder made by a refused call" 0 "$(test -e "$folder/a"; echo $((1 - $?)))" "-" "-"
out=$(bash "$script" stop "$folder/never" 2>&1); check "stop of none" 0 $? "$out" "is not running"

out=$(bash "$script" "$folder/server" 2>/dev/null)
check "start" 0 $? "$out" "^postgresql:///orvellan?host=$folder/server&user=orvellan$"
out=$(bash "$script" "$folder/server" 2>/dev/null); check "start again" 0 $? "$out" "^postgresql:///"
out=$(bash "$script" stop "$folder/server" 2>&1); check "stop" 0 $? "$out" "server stopped"
out=$(bash "$script" stop "$folder/server" 2>&1); check "second stop" 0 $? "$out" "is not running"

checked
