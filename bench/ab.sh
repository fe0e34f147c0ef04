#!/usr/bin/env bash
# Compares two builds of a tool on the same command, in adjacent pairs: each round runs both, one
# right after the other, in turns first, so that a machine whose speed drifts from minute to minute
# weighs on both alike. Prints both medians, the median of the rounds' ratios (B / A) and in how
# many rounds B was faster: on a noisy machine a ratio away from 1 means little unless B wins (or
# loses) most rounds.
#
#   bench/ab.sh [--rounds N] [--cores LIST] A B ARGS...
#
# --rounds N     pairs to run (default 21)
# --cores LIST   hold both to these cores (taskset -c LIST)
#
# For example: bench/ab.sh --cores 0,1 old/corvane-enc new/corvane-enc --threads 2 -o /dev/null
# pan.cif
set -euo pipefail
rounds=21
cores=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ]; then
  echo "usage: bench/ab.sh [--rounds N] [--cores LIST] A B ARGS..." >&2
  exit 2
fi
a=$1 b=$2
shift 2
prefix=()
[ -n "$cores" ] && prefix=(taskset -c "$cores")

# once BINARY: the wall time of one run in microseconds; a failed run stops the comparison.
once() {
  local start end
  start=$(date +%s%N)
  "${prefix[@]}" "$1" "${@:2}" >/dev/null 2>&1 || {
    echo "bench/ab.sh: $1 failed" >&2
    exit 1
  }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

times_a=() times_b=() ratios=() wins=0
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then
    ta=$(once "$a" "$@")
    tb=$(once "$b" "$@")
  else
    tb=$(once "$b" "$@")
    ta=$(once "$a" "$@")
  fi
  times_a+=("$ta") times_b+=("$tb")
  ratios+=("$(awk -v x="$tb" -v y="$ta" 'BEGIN { printf "%.4f", x / y }')")
  ((tb < ta)) && wins=$((wins + 1))
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf 'A %.1f ms, B %.1f ms, median B/A %s, B faster in %d of %d rounds\n' \
  "$(awk -v t="$(median "${times_a[@]}")" 'BEGIN { print t / 1000 }')" \
  "$(awk -v t="$(median "${times_b[@]}")" 'BEGIN { print t / 1000 }')" \
  "$(median "${ratios[@]}")" "$wins" "$rounds"
