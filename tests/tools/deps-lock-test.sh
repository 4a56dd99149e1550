#!/usr/bin/env bash
# tools/deps.sh while another package manager holds apt's lock, with apt-get, dpkg-query, apt-cache and sudo
# replaced by stand-ins: it waits for the lock within its bound, gives up with a sentence after it, and fails
# at once on any other error.
set -uo pipefail

source="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vt-deps-lock-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fakes="$scratch/bin"
mkdir -p "$fakes"

# Nothing is installed and nothing depends on anything.
printf '#!/bin/sh\nexit 0\n' >"$fakes/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$fakes/apt-cache"
printf '#!/bin/sh\nexec "$@"\n' >"$fakes/sudo"
# Fails while calls are fewer than FAKE_LOCKED_CALLS (with FAKE_ERROR as its error), then succeeds; each call's
# arguments are one line of the log.
cat >"$fakes/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$FAKE_LOG"
calls=$(wc -l <"$FAKE_LOG")
if [ "$calls" -le "$FAKE_LOCKED_CALLS" ]; then
    echo "$FAKE_ERROR" >&2
    exit 100
fi
exit 0
FAKE
chmod +x "$fakes"/*

lockError="E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt)"
listsError="E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"
otherError="E: Unable to locate package libnothing-dev"

# expected result | locked calls | error | wait bound in s | least calls | most calls | what the output says
cases=(
    "pass|2|$lockError|30|4|4|waiting for it"
    "pass|1|$listsError|30|3|3|waiting for it"
    "fail|1000|$lockError|2|2|20|still held apt's lock after 2 s"
    "fail|1|$otherError|30|1|1|Unable to locate package"
)

failures=0
for row in "${cases[@]}"; do
    IFS='|' read -r expected locked error bound least most says <<<"$row"
    log="$scratch/calls"
    : >"$log"
    start=$SECONDS
    if PATH="$fakes:$PATH" FAKE_LOG="$log" FAKE_LOCKED_CALLS="$locked" FAKE_ERROR="$error" \
        VT_APT_LOCK_WAIT_SECONDS="$bound" VT_APT_LOCK_POLL_SECONDS=0.2 \
        timeout 60 bash "$source/tools/deps.sh" plugin >"$scratch/out" 2>&1; then
        result=pass
    else
        result=fail
    fi
    calls=$(wc -l <"$log")
    problem=""
    [ "$result" = "$expected" ] || problem="it should $expected, it did $result"
    ((calls >= least && calls <= most)) || problem+="${problem:+; }apt-get ran $calls times, not $least to $most"
    grep -q "DPkg::Lock::Timeout=" "$log" && ! grep -vq "DPkg::Lock::Timeout=" "$log" ||
        problem+="${problem:+; }an apt-get call did not wait for dpkg's lock"
    grep -qF "$says" "$scratch/out" || problem+="${problem:+; }the output does not say '$says'"
    ((SECONDS - start <= bound + 10)) || problem+="${problem:+; }it took $((SECONDS - start)) s"
    if [ -n "$problem" ]; then
        echo "FAILED: apt-get failing $locked times with '$error': $problem:"
        sed 's/^/    /' "$scratch/out" "$log"
        failures=$((failures + 1))
    fi
done

echo "${#cases[@]} lock cases, $failures failed"
[ "$failures" -eq 0 ]
