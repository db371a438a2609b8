#!/usr/bin/env bash
# The HA cluster's script as a user calls it, for what needs no cluster:
# help, refusals by name with status 2, and the answers about a folder that
# holds no cluster (tests/ops starts real ones).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
script=$1
folder=$(mktemp -d "${TMPDIR:-/tmp}/orvellan-hascript-XXXXXX")
trap 'rm -rf "$folder"' EXIT

out=$(bash "$script" --help 2>&1); check "--help" 0 $? "$out" "usage: bash tools/hacluster"
out=$(python3 "$script" -h 2>&1); check "-h through python3" 0 $? "$out" "restore \[--to TIME\]"
out=$(bash "$script" --bogus 2>&1); check "an unknown option" 2 $? "$out" "unknown option --bogus"
out=$(bash "$script" stop --pooler "$folder/a" 2>&1)
check "--pooler for stop" 2 $? "$out" "unknown option --pooler for stop"
out=$(bash "$script" --tls --pooler "$folder/t" 2>&1)
check "--tls with --pooler" 2 $? "$out" "not made by this script"
out=$(bash "$script" "$folder/a" "$folder/b" 2>&1); check "two folders" 2 $? "$out" "one folder only"
out=$(bash "$script" restore "$folder/a" 2>&1)
check "restore with one folder" 2 $? "$out" "needs the cluster's folder and a new folder"
out=$(bash "$script" restore "$folder/none" "$folder/new" 2>&1)
check "restore of no cluster" 2 $? "$out" "holds no cluster"
out=$(bash "$script" restore "$folder/none" "$folder/new" --to 2>&1)
check "--to without a time" 2 $? "$out" "--to needs a time"
out=$(bash "$script" status "$folder/none" 2>&1); check "status of no cluster" 1 $? "$out" "no cluster in"
out=$(bash "$script" backup full "$folder/none" 2>&1)
check "backup of no cluster" 1 $? "$out" "no cluster in"
out=$(bash "$script" stop "$folder/none" 2>&1); check "stop of none" 0 $? "$out" "not running in"
check "no folder made by a refused call" 0 "$(ls "$folder" | wc -l)" "-" "-"

checked
