#!/usr/bin/env bash
# Compares corvane-dec with ffmpeg's H.261 decoder on one thread, and corvane-enc --verify with a
# run without it, on a moving CIF input of its own making coded at quantizers 4, 8 and 16: median
# wall-time ratios of runs taken in turns. --verify-threads N gives the two corvane-enc runs N
# coding threads (default 1; 0: the encoder's own default).
#
#   bench/decoder.sh [--runs N] [--frames N] [--verify-threads N]
#
# CORVANE_BIN names the folder of corvane-enc and corvane-dec; otherwise the Release tree is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=7
frames=600
vthreads=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --verify-threads) vthreads=$2; shift 2 ;;
    *) echo "usage: bench/decoder.sh [--runs N] [--frames N] [--verify-threads N]" >&2; exit 2 ;;
  esac
done

. "$root/scripts/deps.sh"
corvane_install "${corvane_build_packages[@]}" ffmpeg
if [ -z "${CORVANE_BIN:-}" ]; then
  build="$root/build/release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target corvane-enc corvane-dec >&2
  CORVANE_BIN="$build/tools"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The input of bench/peer.sh: a detailed picture panned and zoomed over, with temporal noise.
. "$root/bench/inputs.sh"
bench_pan "$work" 352x288 "$frames" "$work/pan.cif"

# elapsed COMMAND...: wall time in microseconds.
elapsed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk '{ print $1 / 1000 }'; }

venc=(--threads "$vthreads")
vtext="$vthreads coding threads"
[ "$vthreads" = 0 ] && venc=() && vtext="the default coding threads"
[ "$vthreads" = 1 ] && vtext="one coding thread"
echo "cores: $(nproc); CIF, $frames frames, $runs runs of each form in turns, one thread"
echo "dec/ffmpeg: corvane-dec's time over ffmpeg's (target at most 0.33);"
echo "verify/enc: corvane-enc --verify's time over a run without it, $vtext (target at most 1.5)"
printf '%3s %9s %9s %10s   %9s %9s %10s\n' Q dec_ms ffmpeg_ms dec/ffmpeg enc_ms verify_ms verify/enc
for q in 4 8 16; do
  "$CORVANE_BIN/corvane-enc" --quiet --threads 1 -q "$q" -o "$work/pan.261" "$work/pan.cif"
  : >"$work/dec" && : >"$work/peer" && : >"$work/r1" && : >"$work/enc" && : >"$work/ver" && : >"$work/r2"
  for ((i = 0; i < runs; i++)); do
    a=$(elapsed "$CORVANE_BIN/corvane-dec" --threads 1 --quiet -o /dev/null "$work/pan.261")
    b=$(elapsed ffmpeg -nostdin -v error -threads 1 -f h261 -i "$work/pan.261" -threads 1 \
      -f rawvideo -y /dev/null)
    c=$(elapsed "$CORVANE_BIN/corvane-enc" --quiet "${venc[@]}" -q "$q" -o "$work/a.261" "$work/pan.cif")
    d=$(elapsed "$CORVANE_BIN/corvane-enc" --quiet "${venc[@]}" -q "$q" --verify -o "$work/b.261" \
      "$work/pan.cif")
    echo "$a" >>"$work/dec"; echo "$b" >>"$work/peer"; echo "$c" >>"$work/enc"; echo "$d" >>"$work/ver"
    awk -v a="$a" -v b="$b" 'BEGIN { print a / b }' >>"$work/r1"
    awk -v a="$d" -v b="$c" 'BEGIN { print a / b }' >>"$work/r2"
  done
  printf '%3s %9.1f %9.1f %10.3f   %9.1f %9.1f %10.3f\n' "$q" "$(median <"$work/dec" | ms)" \
    "$(median <"$work/peer" | ms)" "$(median <"$work/r1")" "$(median <"$work/enc" | ms)" \
    "$(median <"$work/ver" | ms)" "$(median <"$work/r2")"
done
