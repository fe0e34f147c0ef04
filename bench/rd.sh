#!/usr/bin/env bash
# Rate and distortion of corvane-enc against ffmpeg's H.261 encoder on moving CIF and QCIF inputs
# of its own making (pans and a zoom over detailed pictures, a fractal zoom, scene cuts, noise).
# Every input is coded at quantizers 4 to 24 by corvane-enc, by ffmpeg at its best settings and by
# ffmpeg at its defaults; ffmpeg decodes every stream. Printed per input: the Bjøntegaard delta
# rate of ours against each of ffmpeg's (bench/bd_rate.py, over the PSNR of the Y plane and of the
# 4:2:0 average, against the source; positive means we need more bits), and the drift: the PSNR of
# ffmpeg's decoding of our stream against our own reconstruction, its worst picture over all runs.
# Also counted: our streams on which ffmpeg's decoder said anything, and those that corvane-dec
# does not decode to our reconstruction byte for byte.
#
#   bench/rd.sh [--quick] [--preset NAME] [--frames N] [--jobs N] [--keep DIR]
#   bench/rd.sh --speed [--preset NAME] [--frames N] [--runs N] [--core C] [--keep DIR]
#
# --speed        instead: the one-thread time of ours against ffmpeg at its best settings on the
#                same inputs at quantizers 4, 8 and 16, both held to core C (default 0), in turns,
#                --runs rounds (default 5); printed per input and quantizer: the median CPU times
#                (user + system) and the median of the rounds' ratios, ours / ffmpeg
# --quick        100 frames (unless --frames says) and every other quantizer: a first look
# --preset NAME  passed on to corvane-enc as --preset NAME (default: not passed)
# --frames N     frames of each input (default 300)
# --jobs N       runs at once, each on one thread (default: the cores, at most 8)
# --keep DIR     keep the inputs in DIR and every measured point in DIR/points, one a line:
#                input encoder Q bytes PSNR_Y PSNR_420 worst_drift messages decoded_exactly
# CORVANE_ENC and CORVANE_DEC name the corvane-enc and corvane-dec to use; otherwise the Release
# tree is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=
quantizers=(4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24)
preset=()
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
keep=""
quick=0
speed=0
runs=5
core=0
usage="usage: bench/rd.sh [--quick | --speed [--runs N] [--core C]] [--preset NAME] [--frames N] [--jobs N] [--keep DIR]"
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; quantizers=(4 6 8 10 12 14 16 18 20 22 24); shift ;;
    --preset) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; preset=(--preset "$2"); shift 2 ;;
    --frames) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; frames=$2; shift 2 ;;
    --jobs) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; jobs=$2; shift 2 ;;
    --keep) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; keep=$2; shift 2 ;;
    --speed) speed=1; shift ;;
    --runs) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; runs=$2; shift 2 ;;
    --core) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; core=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ -z "$frames" ] && frames=$((quick ? 100 : 300))
[[ $frames =~ ^[1-9][0-9]*$ && $frames -ge 6 && $jobs =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ &&
  $core =~ ^[0-9]+$ ]] || {
  echo "$usage (at least 6 frames)" >&2
  exit 2
}

. "$root/scripts/deps.sh"
. "$root/bench/inputs.sh"
corvane_install "${corvane_build_packages[@]}" ffmpeg python3
if [ -z "${CORVANE_ENC:-}" ] || [ -z "${CORVANE_DEC:-}" ]; then
  build="$root/build/release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target corvane-enc corvane-dec >&2
  CORVANE_ENC=${CORVANE_ENC:-$build/tools/corvane-enc}
  CORVANE_DEC=${CORVANE_DEC:-$build/tools/corvane-dec}
fi

work=$(mktemp -d)
# The runs still going when one fails are stopped with the script.
trap 'kill $(jobs -p) 2>/dev/null || true; wait; rm -rf "$work"' EXIT
inputs=$work
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  inputs=$keep
fi

echo "making the inputs ($frames frames each)..." >&2
bench_rd_inputs "$work" "$frames" "$inputs"
ff() { ffmpeg -nostdin -v error "$@"; }
names=("${bench_rd_names[@]}")

# The quality preset's streams are rebuilt with the accurate inverse transform.
idct=()
[ "${preset[*]}" = "--preset quality" ] && idct=(--idct accurate)
best=(-g 132 -mbcmp rd -luma_elim_threshold -14 -chroma_elim_threshold 16)
if [ "$speed" = 1 ]; then
  # cpu COMMAND...: the command's user + system time in milliseconds into $work/t, held to the
  # one core.
  cpu() {
    local TIMEFORMAT='%U %S'
    { time taskset -c "$core" "$@" >/dev/null 2>"$work/log"; } 2>"$work/time" || {
      cat "$work/log" >&2
      exit 1
    }
    awk '{ printf "%.0f\n", 1000 * ($1 + $2) }' "$work/time" >"$work/t"
  }
  median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  echo "one thread each, held to core $core, $runs rounds in turns; $frames frames an input;" \
    "corvane-enc ${preset[*]:-(its default preset)} against ffmpeg ${best[*]}"
  printf '%-7s %5s %3s %9s %9s %8s\n' input size q ours_ms ffmpeg_ms ratio
  for input in "${names[@]}"; do
    size=352x288
    [ "${input##*.}" = qcif ] && size=176x144
    for q in 4 8 16; do
      : >"$work/ours"; : >"$work/peer"; : >"$work/ratios"
      for ((r = 0; r < runs; r++)); do
        cpu "$CORVANE_ENC" --quiet --threads 1 "${preset[@]}" -q "$q" -o "$work/s.261" \
          "$inputs/$input"
        a=$(cat "$work/t")
        cpu ffmpeg -nostdin -v error -threads 1 -f rawvideo -pix_fmt yuv420p -s "$size" -r 30 \
          -i "$inputs/$input" -threads 1 -c:v h261 "${best[@]}" -qscale:v "$q" -f h261 -y \
          "$work/p.261"
        b=$(cat "$work/t")
        echo "$a" >>"$work/ours"; echo "$b" >>"$work/peer"
        awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", a / b }' >>"$work/ratios"
      done
      printf '%-7s %5s %3s %9s %9s %8.3f\n' "${input%.*}" "${input##*.}" "$q" \
        "$(median <"$work/ours")" "$(median <"$work/peer")" "$(median <"$work/ratios")"
    done
  done
  exit 0
fi

# measure STREAM SOURCE SIZE [RECON]: decodes STREAM with ffmpeg and writes "PSNR_Y PSNR_420"
# against SOURCE (of the summed squared errors of all pictures), then with RECON the worst
# picture's 4:2:0 PSNR against it ("inf" when all match) and the number of decoder messages.
measure() {
  # Pictures paired by number, whatever rate each input is read at.
  local graph maps in=(-f h261 -i "$1" -f rawvideo -pix_fmt yuv420p -s "$3" -i "$2")
  graph="[1:v]settb=1,setpts=N[s];[0:v]settb=1,setpts=N"
  maps=(-map "[o1]")
  if [ $# -ge 4 ]; then
    in+=(-f rawvideo -pix_fmt yuv420p -s "$3" -i "$4")
    graph+=",split[a][b];[2:v]settb=1,setpts=N[r];[b][r]psnr=stats_file=$1.rec[o2];[a]"
    maps+=(-map "[o2]")
  else
    graph+="[a];[a]"
  fi
  graph+="[s]psnr=stats_file=$1.src[o1]"
  ffmpeg -nostdin -v warning "${in[@]}" -lavfi "$graph" "${maps[@]}" -f null - 2>"$1.log" || {
    cat "$1.log" >&2
    return 1
  }
  [ "$(wc -l <"$1.src")" -eq "$frames" ] || { echo "$1: not $frames pictures decoded" >&2; return 1; }
  awk 'function mse(p) { return p == "inf" ? 0 : 65025 * 10 ^ (-p / 10) }
       function db(m) { return m == 0 ? 99.99 : 10 * log(65025 / m) / log(10) }
       { for (i = 1; i <= NF; i++) { split($i, kv, ":"); v[kv[1]] = kv[2] }
         y += mse(v["psnr_y"]); c += mse(v["psnr_u"]) + mse(v["psnr_v"]); n++ }
       END { printf "%.4f %.4f", db(y / n), db((4 * y + c) / (6 * n)) }' "$1.src"
  if [ $# -ge 4 ]; then
    awk '{ for (i = 1; i <= NF; i++) { split($i, kv, ":"); v[kv[1]] = kv[2] }
           if (v["psnr_avg"] != "inf" && (worst == "" || v["psnr_avg"] + 0 < worst)) worst = v["psnr_avg"] + 0 }
         END { printf " %s", worst == "" ? "inf" : worst }' "$1.rec"
    # The demuxer's notes on every raw stream are not the decoder's.
    printf ' %s' "$(grep -cv -e 'first frame is no keyframe' -e 'Estimating duration' "$1.log" || true)"
  fi
  echo
}

# point INPUT Q: the three encoders' points for one input and quantizer, into $work/points.INPUT.Q.
point() {
  local input=$1 q=$2 size=352x288 dir="$work/run.$1.$2" line
  [ "${input##*.}" = qcif ] && size=176x144
  mkdir -p "$dir"
  {
    "$CORVANE_ENC" --quiet --threads 1 "${preset[@]}" -q "$q" --recon "$dir/recon.yuv" \
      -o "$dir/ours.261" "$inputs/$input" 2>"$dir/enc.log" || { cat "$dir/enc.log" >&2; return 1; }
    line=$(measure "$dir/ours.261" "$inputs/$input" "$size" "$dir/recon.yuv")
    "$CORVANE_DEC" --quiet "${idct[@]}" -o "$dir/decoded.yuv" "$dir/ours.261" 2>"$dir/dec.log" || {
      cat "$dir/dec.log" >&2
      return 1
    }
    echo "$input ours $q $(stat -c %s "$dir/ours.261") $line $(cmp -s "$dir/decoded.yuv" "$dir/recon.yuv" && echo 1 || echo 0)"
    local name settings
    for name in best default; do
      settings=()
      [ "$name" = best ] && settings=("${best[@]}")
      ff -threads 1 -f rawvideo -pix_fmt yuv420p -s "$size" -r 30 -i "$inputs/$input" -threads 1 \
        -c:v h261 "${settings[@]}" -qscale:v "$q" -f h261 -y "$dir/$name.261"
      line=$(measure "$dir/$name.261" "$inputs/$input" "$size")
      echo "$input $name $q $(stat -c %s "$dir/$name.261") $line - - -"
    done
  } >"$dir/points"
  mv "$dir/points" "$work/points.$input.$q"
  rm -rf "$dir"
}

echo "coding ${#names[@]} inputs at ${#quantizers[@]} quantizers, $jobs at once..." >&2
bench_jobs "$jobs" point "${names[*]}" "${quantizers[*]}"
for input in "${names[@]}"; do
  for q in "${quantizers[@]}"; do
    [ -s "$work/points.$input.$q" ] || { echo "no points for $input at quantizer $q" >&2; exit 1; }
  done
done
cat "$work"/points.* | sort -k1,1 -k2,2 -k3,3n >"$work/points"
[ -n "$keep" ] && cp "$work/points" "$keep/points"

# bd ANCHOR COLUMN: the BD-rate of ours against ANCHOR over the PSNR in COLUMN (5: Y, 6: 4:2:0).
bd() {
  awk -v e=ours -v c="$2" '$1 == input && $2 == e { print $4, $c }' input="$input" "$work/points" >"$work/a"
  awk -v e="$1" -v c="$2" '$1 == input && $2 == e { print $4, $c }' input="$input" "$work/points" >"$work/b"
  python3 "$root/bench/bd_rate.py" "$work/b" "$work/a" 2>/dev/null || echo n/a
}

echo "cores: $(nproc); $frames frames an input, quantizers ${quantizers[0]} to ${quantizers[-1]}" \
  "(${#quantizers[@]}); corvane-enc ${preset[*]:-(its default preset)}"
echo "BD-rate of ours (PCHIP over log rate, % more bits for the same PSNR against the source) against"
echo "ffmpeg at -g 132 -mbcmp rd -luma_elim_threshold -14 -chroma_elim_threshold 16 (best) and at"
echo "its defaults; drift: ffmpeg's decoding of our streams against our reconstruction, worst picture"
printf '%-7s %5s %8s %8s %8s %8s %10s %4s %6s %6s\n' input size best_Y best_420 deflt_Y \
  deflt_420 drift_dB at_Q msgs dec_ok
for input in "${names[@]}"; do
  read -r drift at <<<"$(awk '$1 == input && $2 == "ours" { d = $7 == "inf" ? 1e9 : $7 + 0
      if (worst == "" || d < worst) { worst = d; q = $3 } }
      END { print (worst == 1e9 ? "inf" : worst), q }' input="$input" "$work/points")"
  printf '%-7s %5s %8s %8s %8s %8s %10s %4s %6s %6s\n' "${input%.*}" "${input##*.}" \
    "$(bd best 5)" "$(bd best 6)" "$(bd default 5)" "$(bd default 6)" "$drift" "$at" \
    "$(awk '$1 == input && $2 == "ours" && $8 > 0 { n++ } END { print n + 0 }' input="$input" "$work/points")" \
    "$(awk '$1 == input && $2 == "ours" { n += $9; all++ } END { print n "/" all }' input="$input" "$work/points")"
done
