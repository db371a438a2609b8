# Sourced by the script tests: a count of checks and failures, one check a
# call, and the closing line whose status is the test's.
checks=0
failures=0
check() {  # description, wanted status, actual status, output, wanted text in it
  checks=$((checks + 1))
  if [ "$3" != "$2" ] || ! grep -q -- "$5" <<<"$4"; then
    echo "FAIL: $1: status $3 (wanted $2), output:"; echo "$4"
    failures=$((failures + 1))
  fi
}
checked() {
  echo "$((checks - failures)) passed, $failures failed"
  [ "$failures" -eq 0 ]
}
