#!/usr/bin/env bash
# Every input of a corpus must make the same port accesses whatever the
# harness ran before it: the corpus in name order and in reverse order, in
# one process each, must give each input the same fingerprint.
#   replay.sh FUZZER CORPUS_DIR
set -euo pipefail
fuzzer=$1
corpus=$2
mapfile -t inputs < <(find "$corpus" -type f | sort)
if [ "${#inputs[@]}" -eq 0 ]; then
  echo "replay.sh: no inputs in $corpus" >&2
  exit 1
fi
prints() {   # input path and fingerprint, one line per input (libFuzzer may run one twice), by path
  K5216A_FUZZ_FINGERPRINT=1 "$fuzzer" -runs=1 "$@" 2>&1 |
    awk '/^Running: /{file=$2} /^fingerprint /{print file, $2, $3, $4}' | sort -u
}
forward=$(prints "${inputs[@]}")
mapfile -t reversed < <(printf '%s\n' "${inputs[@]}" | sort -r)
backward=$(prints "${reversed[@]}")
count=$(printf '%s\n' "$forward" | grep -c . || true)
if [ "$count" -ne "${#inputs[@]}" ]; then
  echo "replay.sh: $count fingerprints for ${#inputs[@]} inputs" >&2
  exit 1
fi
if [ "$forward" != "$backward" ]; then
  echo "replay.sh: inputs whose port accesses depend on what ran before them:" >&2
  diff <(printf '%s\n' "$forward") <(printf '%s\n' "$backward") >&2 || true
  exit 1
fi
echo "replay.sh: ${#inputs[@]} inputs replay alike in either order"
