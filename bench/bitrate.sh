#!/usr/bin/env bash
# corvane-enc --bitrate against ffmpeg's H.261 encoder at the same rate, on the moving CIF and
# QCIF inputs of bench/rd.sh (bench/inputs.sh). Every input is coded at each rate by corvane-enc
# with --preset exact and with --preset quality (with --verify) and by ffmpeg -c:v h261 -b:v R,
# one thread each; ffmpeg decodes every stream. Printed per input and rate, for each encoder: the
# kbit/s at 29.97 pictures a second and its error against R, the pictures left out, and the PSNR
# of the Y plane against the source over every source picture, a picture left out counted as the
# decoder shows it: the last picture before it repeated (bench/shown_pictures.py, the same for
# every encoder); for ours also the PSNR of the coded pictures alone, whether ffmpeg's decoder
# said anything and whether --verify passed. ffmpeg keeps to R only where its quantizer can, so
# ours with --preset quality is also coded at the rate ffmpeg reached (q@ff), for PSNR at the
# same bits.
#
#   bench/bitrate.sh [--frames N] [--rates LIST] [--inputs LIST] [--jobs N] [--keep DIR]
#
# --frames N     frames of each input (default 300)
# --rates LIST   comma-separated rates (default 64k,128k,384k,1920k)
# --inputs LIST  comma-separated inputs of pan card zoom dive cuts noise (default: all)
# --jobs N       runs at once, each on one thread (default: the cores, at most 8)
# --keep DIR     keep the inputs in DIR and every line of results in DIR/results:
#                input rate encoder bytes kbit_s error_% left_out psnr_y_all psnr_y_coded msgs verified
# CORVANE_ENC names the corvane-enc to use; otherwise the Release tree is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=300
rates=64k,128k,384k,1920k
only=""
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
keep=""
usage="usage: bench/bitrate.sh [--frames N] [--rates LIST] [--inputs LIST] [--jobs N] [--keep DIR]"
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
  case "$1" in
    --frames) frames=$2 ;;
    --rates) rates=$2 ;;
    --inputs) only=$2 ;;
    --jobs) jobs=$2 ;;
    --keep) keep=$2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift 2
done
[[ $frames =~ ^[1-9][0-9]*$ && $frames -ge 6 && $jobs =~ ^[1-9][0-9]*$ ]] || {
  echo "$usage (at least 6 frames)" >&2
  exit 2
}
IFS=, read -r -a rate_list <<<"$rates"
for r in "${rate_list[@]}"; do
  [[ $r =~ ^[0-9]+(\.[0-9]+)?[kM]?$ ]] || { echo "bench/bitrate.sh: not a rate: '$r'" >&2; exit 2; }
done

. "$root/scripts/deps.sh"
. "$root/bench/inputs.sh"
corvane_install "${corvane_build_packages[@]}" ffmpeg python3
if [ -z "${CORVANE_ENC:-}" ]; then
  build="$root/build/release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target corvane-enc >&2
  CORVANE_ENC=$build/tools/corvane-enc
fi

names=("${bench_rd_names[@]}")
if [ -n "$only" ]; then
  names=()
  IFS=, read -r -a wanted <<<"$only"
  for w in "${wanted[@]}"; do
    found=""
    for n in "${bench_rd_names[@]}"; do [ "${n%.*}" = "$w" ] && found=$n; done
    [ -n "$found" ] || { echo "bench/bitrate.sh: no input '$w'" >&2; exit 2; }
    names+=("$found")
  done
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait; rm -rf "$work"' EXIT
inputs=$work
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  inputs=$keep
fi
echo "making the inputs ($frames frames each)..." >&2
bench_rd_inputs "$work" "$frames" "$inputs"

# bits_per_second RATE: 64k -> 64000.
bits_per_second() {
  awk -v r="$1" 'BEGIN { m = 1; if (r ~ /k$/) m = 1e3; if (r ~ /M$/) m = 1e6
    sub(/[kM]$/, "", r); printf "%.0f", r * m }'
}

# psnr_y A B SIZE: the PSNR of the Y plane of raw I420 A against B, of the summed squared errors
# of all their pictures.
psnr_y() {
  ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s "$3" -i "$1" -f rawvideo \
    -pix_fmt yuv420p -s "$3" -i "$2" -lavfi "[0:v][1:v]psnr=stats_file=$1.psnr" -f null - >&2
  awk 'function mse(p) { return p == "inf" ? 0 : 65025 * 10 ^ (-p / 10) }
       { for (i = 1; i <= NF; i++) { split($i, kv, ":"); v[kv[1]] = kv[2] }
         y += mse(v["psnr_y"]); n++ }
       END { printf "%.2f", y == 0 ? 99.99 : 10 * log(65025 * n / y) / log(10) }' "$1.psnr"
}

# result INPUT RATE ENCODER STREAM SIZE VERIFIED: the stream's line of results.
result() {
  local input=$1 rate=$2 name=$3 stream=$4 size=$5 verified=$6 bps bytes msgs counts
  bps=$(bits_per_second "$rate")
  bytes=$(stat -c %s "$stream")
  ffmpeg -nostdin -v warning -f h261 -i "$stream" -fps_mode passthrough -f rawvideo \
    -pix_fmt yuv420p -y "$stream.yuv" 2>"$stream.log"
  # The demuxer's notes on every raw stream are not the decoder's.
  msgs=$(grep -cv -e 'first frame is no keyframe' -e 'Estimating duration' "$stream.log" || true)
  counts=$(python3 "$root/bench/shown_pictures.py" "$stream" "$stream.yuv" "$inputs/$input" \
    "${size%x*}" "${size#*x}" "$stream.shown" "$stream.coded")
  read -r _ left <<<"$counts"
  echo "$input $rate $name $bytes" \
    "$(awk -v b="$bytes" -v f="$frames" -v r="$bps" 'BEGIN { k = b * 8 * 30000 / 1001 / f
        printf "%.1f %+.1f", k / 1000, 100 * (k - r) / r }')" \
    "$left $(psnr_y "$stream.shown" "$inputs/$input" "$size")" \
    "$(psnr_y "$stream.yuv" "$stream.coded" "$size") $msgs $verified"
  rm -f "$stream".*
}

# run INPUT RATE: the three encoders' lines for one input and rate, into $work/results.INPUT.RATE.
run() {
  local input=$1 rate=$2 size=352x288 dir="$work/run.$1.$2" preset verified
  [ "${input##*.}" = qcif ] && size=176x144
  mkdir -p "$dir"
  {
    for preset in exact quality; do
      verified=1
      "$CORVANE_ENC" --threads 1 --preset "$preset" --bitrate "$rate" --verify \
        -o "$dir/$preset.261" "$inputs/$input" 2>"$dir/enc.log" || {
        # A stream --verify stopped is coded again whole, for its figures.
        grep -q -e '--verify: ' "$dir/enc.log" || { cat "$dir/enc.log" >&2; return 1; }
        echo "$input at $rate, $preset: $(grep -e '--verify: ' "$dir/enc.log")" >&2
        verified=0
        "$CORVANE_ENC" --threads 1 --preset "$preset" --bitrate "$rate" --quiet \
          -o "$dir/$preset.261" "$inputs/$input"
      }
      result "$input" "$rate" "$preset" "$dir/$preset.261" "$size" "$verified"
    done
    bench_ff -threads 1 -f rawvideo -pix_fmt yuv420p -s "$size" -r 30000/1001 -i "$inputs/$input" \
      -threads 1 -c:v h261 -b:v "$(bits_per_second "$rate")" -f h261 -y "$dir/ffmpeg.261"
    result "$input" "$rate" ffmpeg "$dir/ffmpeg.261" "$size" -
    # ffmpeg keeps to R only where its quantizer can: ours at the rate ffmpeg reached compares the
    # two at the same bits.
    ff_rate=$(awk -v b="$(stat -c %s "$dir/ffmpeg.261")" -v f="$frames" \
      'BEGIN { printf "%.0f", b * 8 * 30000 / 1001 / f }')
    if [ "$ff_rate" -ge 1 ] && [ "$ff_rate" -le 2048000 ]; then
      "$CORVANE_ENC" --threads 1 --preset quality --bitrate "$ff_rate" --quiet \
        -o "$dir/atff.261" "$inputs/$input"
      result "$input" "$rate" atff "$dir/atff.261" "$size" - | awk -v r="$ff_rate" '{ $6 = "-"; print }'
    fi
  } >"$dir/results"
  mv "$dir/results" "$work/results.$input.$rate"
  rm -rf "$dir"
}

echo "coding ${#names[@]} inputs at ${#rate_list[@]} rates, $jobs at once..." >&2
bench_jobs "$jobs" run "${names[*]}" "${rate_list[*]}"
for input in "${names[@]}"; do
  for rate in "${rate_list[@]}"; do
    [ -s "$work/results.$input.$rate" ] || { echo "no results for $input at $rate" >&2; exit 1; }
  done
done
for input in "${names[@]}"; do
  for rate in "${rate_list[@]}"; do cat "$work/results.$input.$rate"; done
done >"$work/results"
[ -n "$keep" ] && cp "$work/results" "$keep/results"

echo "cores: $(nproc); $frames frames an input at 29.97 pictures/s; rate error against R;"
echo "PSNR Y against every source picture, one left out counted as the last picture shown before"
echo "it (coded: of the coded pictures alone); dB+: ours against ffmpeg's at the same R;"
echo "q@ff: ours with --preset quality at the rate ffmpeg reached (where it is 2048k or less);"
echo "msgs: ffmpeg's decoder messages on our stream; verify: corvane-enc --verify passed"
printf '%-6s %5s %6s | %8s %6s %4s %6s %6s %6s | %8s %6s %4s %6s %6s %6s | %8s %6s %4s %6s | %8s %6s %6s | %4s %6s\n' \
  input size rate exact_kb err% left Y coded dB+ qual_kb err% left Y coded dB+ ff_kb err% left Y \
  q@ff_kb Y dB+ msgs verify
for input in "${names[@]}"; do
  for rate in "${rate_list[@]}"; do
    awk -v input="$input" -v rate="$rate" '$1 == input && $2 == rate { e[$3] = $0 }
      END { split(e["exact"], x); split(e["quality"], q); split(e["ffmpeg"], f)
        a[5] = a[8] = "-"; if ("atff" in e) split(e["atff"], a)
        split(input, n, ".")
        printf "%-6s %5s %6s | %8s %6s %4s %6s %6s %+6.2f | %8s %6s %4s %6s %6s %+6.2f | %8s %6s %4s %6s | %8s %6s %6s | %4s %6s\n",
          n[1], n[2], rate, x[5], x[6], x[7], x[8], x[9], x[8] - f[8],
          q[5], q[6], q[7], q[8], q[9], q[8] - f[8], f[5], f[6], f[7], f[8],
          a[5], a[8], a[8] == "-" ? "-" : sprintf("%+.2f", a[8] - f[8]),
          x[10] + q[10], (x[11] + q[11]) "/2" }' "$work/results"
  done
done
