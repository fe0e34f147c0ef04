#!/usr/bin/env bash
# An AVI source against the same file through ffmpeg and a pipe: corvane-enc on 640 x 480 MJPEG
# files (4:2:2 and 4:2:0, full range) and a 352 x 288 MPEG-4 file of its own making, both forms in turns, median wall times and
# their ratio; then how close the pictures the encoder is handed are to FFmpeg's own decoded
# frames (cut as the encoder cuts them, in its range), through 24-bit RGB and as planes.
#
#   bench/avi.sh [--runs N] [--frames N]
#
# CORVANE_BUILD names a build tree with corvane-enc, avi_source_dump and the FFmpeg module;
# otherwise the Release tree is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
frames=600
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    *) echo "usage: bench/avi.sh [--runs N] [--frames N]" >&2; exit 2 ;;
  esac
done

. "$root/scripts/deps.sh"
corvane_install "${corvane_build_packages[@]}" ffmpeg
if [ -z "${CORVANE_BUILD:-}" ]; then
  CORVANE_BUILD="$root/build/release"
  cmake -S "$root" -B "$CORVANE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$CORVANE_BUILD" --target corvane-enc avi_source_dump corvane_ffmpeg >&2
fi
enc="$CORVANE_BUILD/tools/corvane-enc"
dump="$CORVANE_BUILD/bench/avi_source_dump"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -v error -f lavfi -i "mandelbrot=size=1408x1152:rate=1:maxiter=300" \
  -frames:v 1 -y "$work/picture.png"
pan="zoompan=z='1.6+0.5*sin(on/97)':x='(iw-iw/zoom)/2*(1+sin(on/61))':y='(ih-ih/zoom)/2*(1+cos(on/73))':d=1:fps=30"
for sampling in 422 420; do
  ffmpeg -nostdin -v error -loop 1 -i "$work/picture.png" \
    -vf "$pan:s=640x480,noise=alls=5:allf=t,format=yuvj${sampling}p" -frames:v "$frames" \
    -c:v mjpeg -q:v 3 -y "$work/mjpeg$sampling.avi"
done
ffmpeg -nostdin -v error -loop 1 -i "$work/picture.png" \
  -vf "$pan:s=352x288,noise=alls=5:allf=t,format=yuv420p" -frames:v "$frames" \
  -c:v mpeg4 -q:v 4 -y "$work/mpeg4.avi"

elapsed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
psnr() {  # a.yuv b.yuv: "y u v" in dB
  ffmpeg -nostdin -v info -f rawvideo -pix_fmt yuv420p -s 352x288 -framerate 30 -i "$1" \
    -f rawvideo -pix_fmt yuv420p -s 352x288 -framerate 30 -i "$2" -lavfi "[0][1]psnr" \
    -f null - 2>&1 | sed -n 's/.*PSNR y:\([^ ]*\) u:\([^ ]*\) v:\([^ ]*\).*/\1 \2 \3/p'
}

echo "cores: $(nproc); $frames frames, $runs runs of each form in turns, default threads"
printf '%-8s %9s %9s %7s   %-20s %-20s\n' input avi_ms pipe_ms ratio "RGB Y/Cb/Cr dB" "planes Y/Cb/Cr dB"
for input in mjpeg422 mjpeg420 mpeg4; do
  : >"$work/avi" && : >"$work/pipe" && : >"$work/ratios"
  for ((i = 0; i < runs; i++)); do
    a=$(elapsed "$enc" --quiet -o "$work/a.261" "$work/$input.avi")
    b=$(elapsed bash -c "ffmpeg -nostdin -v error -i '$work/$input.avi' -pix_fmt yuv420p -f yuv4mpegpipe - | '$enc' --quiet -o '$work/b.261' -")
    echo "$a" >>"$work/avi"; echo "$b" >>"$work/pipe"
    awk -v a="$a" -v b="$b" 'BEGIN { print a / b }' >>"$work/ratios"
  done
  read -r w h < <(ffprobe -v error -select_streams v:0 -show_entries stream=width,height \
    -of csv=p=0 "$work/$input.avi" | tr , ' ')
  ffmpeg -nostdin -v error -i "$work/$input.avi" -vf \
    "crop=352:288:$(( (w - 352) / 2 )):$(( (h - 288) / 2 )),scale=out_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,format=yuv420p" \
    -f rawvideo -y "$work/reference.yuv"
  "$dump" "$work/$input.avi" >"$work/rgb.yuv"
  "$dump" --planes "$work/$input.avi" >"$work/planes.yuv"
  printf '%-8s %9.1f %9.1f %7.3f   %-20s %-20s\n' "$input" \
    "$(median <"$work/avi" | awk '{ print $1 / 1000 }')" \
    "$(median <"$work/pipe" | awk '{ print $1 / 1000 }')" "$(median <"$work/ratios")" \
    "$(psnr "$work/rgb.yuv" "$work/reference.yuv" | tr ' ' /)" \
    "$(psnr "$work/planes.yuv" "$work/reference.yuv" | tr ' ' /)"
done
