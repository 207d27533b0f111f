# The checks of the process tests, sourced by each of their scripts: every
# check that fails is said and counted, and `finish` ends the script with
# status 1 when one did.
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# FILE holds TEXT (a fixed string), or does not; FILE has a line matching
# the extended regular expression RE.
contains() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
lacks() { ! grep -qF -- "$2" "$1" || fail "$1 should not hold: $2"; }
matches() { grep -qE -- "$2" "$1" || fail "$1 lacks: $2"; }
# expect_status WANT DESCRIPTION -- COMMAND...: runs COMMAND with output in
# out.txt and err.txt.
expect_status() {
  local want=$1 what=$2
  shift 3
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq "$want" ] || fail "$what: exit $got, expected $want; stderr: $(head -3 err.txt)"
}
# finish NAME: the verdict of the script's checks.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$1: $failures check(s) failed"
    exit 1
  fi
  echo "$1: all passed"
}
