# The moving inputs the benchmarks share, made with ffmpeg; sourced by the bench scripts.
#
#   bench_pan WORK SIZE FRAMES FILE     a detailed picture panned and zoomed over with a slowly
#                                       varying speed, plus temporal noise (SIZE: 352x288, ...)
#   bench_still WORK W H FRAMES FILE    the same picture under a window that moves by one pixel
#                                       every eighth frame, without noise: most macroblocks are at
#                                       rest, so reading the input and the transform of still
#                                       blocks weigh most
# WORK is a folder for the picture they share, made at the first call.

bench_picture() {
  [ -f "$1/picture.png" ] || ffmpeg -nostdin -v error -f lavfi \
    -i "mandelbrot=size=1408x1152:rate=1:maxiter=300" -frames:v 1 -y "$1/picture.png"
}

bench_pan() {
  bench_picture "$1"
  ffmpeg -nostdin -v error -loop 1 -i "$1/picture.png" -vf \
    "zoompan=z='1.6+0.5*sin(on/97)':x='(iw-iw/zoom)/2*(1+sin(on/61))':y='(ih-ih/zoom)/2*(1+cos(on/73))':d=1:s=$2:fps=30,noise=alls=5:allf=t,format=yuv420p" \
    -frames:v "$3" -f rawvideo -y "$4"
}

bench_still() {
  bench_picture "$1"
  ffmpeg -nostdin -v error -loop 1 -i "$1/picture.png" -vf \
    "crop=$2:$3:x='300+floor(n/8)':y='200+floor(n/24)',format=yuv420p" \
    -frames:v "$4" -f rawvideo -y "$5"
}

# The rate and distortion inputs (bench/rd.sh, bench/bitrate.sh): pans and a zoom over detailed
# pictures, a fractal zoom, scene cuts and noise, FRAMES frames each, made in DIR:
#
#   bench_rd_inputs WORK FRAMES DIR     DIR/pan.cif card.cif zoom.cif dive.cif cuts.qcif noise.qcif
#
# Two detailed pictures to move over: a fractal (fine structure everywhere) and a test card
# (colour edges, text, flat areas). Pans move whole pels, so a vector can predict them exactly;
# the speeds stay within the ±15 pels a vector reaches.
bench_rd_names=(pan.cif card.cif zoom.cif dive.cif cuts.qcif noise.qcif)

bench_ff() { ffmpeg -nostdin -v error "$@"; }
# bench_crop_pan PICTURE SIZE X Y FRAMES OUT: a crop of SIZE at expressions X, Y of the frame n.
bench_crop_pan() {
  bench_ff -framerate 30 -loop 1 -i "$1" -vf "crop=${2/x/:}:x='$3':y='$4':exact=1,format=yuv420p" \
    -frames:v "$5" -pix_fmt yuv420p -f rawvideo -y "$6"
}
# bench_zoom PICTURE SIZE FRAMES OUT: in and out around the middle, slowly.
bench_zoom() {
  bench_ff -framerate 30 -loop 1 -i "$1" -vf \
    "zoompan=z='1.4+0.3*sin(on/71)':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=$2:fps=30,format=yuv420p" \
    -frames:v "$3" -pix_fmt yuv420p -f rawvideo -y "$4"
}
# bench_dive SIZE FRAMES OUT: the fractal's own zoom, 60 times deeper over 10 seconds.
bench_dive() {
  bench_ff -f lavfi -i "mandelbrot=size=$1:rate=30:maxiter=500:start_scale=3:end_scale=0.05:end_pts=10" \
    -frames:v "$2" -pix_fmt yuv420p -f rawvideo -y "$3"
}

bench_rd_inputs() {
  local work=$1 frames=$2 dir=$3 raw=(-pix_fmt yuv420p -f rawvideo) scene
  bench_ff -f lavfi -i "mandelbrot=size=1408x1152:rate=1:maxiter=300" -frames:v 1 -y "$work/fractal.png"
  bench_ff -f lavfi -i "testsrc2=size=1408x1152:rate=1" -frames:v 1 -y "$work/card.png"
  bench_crop_pan "$work/fractal.png" 352x288 '528+500*sin(n/47)' '432+400*sin(n/61+1)' "$frames" \
    "$dir/pan.cif"
  bench_crop_pan "$work/card.png" 352x288 'abs(mod(3*n,2112)-1056)' 'abs(mod(2*n,1728)-864)' \
    "$frames" "$dir/card.cif"
  bench_zoom "$work/fractal.png" 352x288 "$frames" "$dir/zoom.cif"
  bench_dive 352x288 "$frames" "$dir/dive.cif"
  # Scene cuts: six scenes of a sixth of the frames each (the last takes the rest), none like the
  # one before.
  scene=$((frames / 6))
  bench_crop_pan "$work/fractal.png" 176x144 '600+7*n' '500-4*n' "$scene" "$work/cut1"
  bench_ff -f lavfi -i "testsrc2=size=176x144:rate=30" -frames:v "$scene" "${raw[@]}" -y "$work/cut2"
  bench_zoom "$work/card.png" 176x144 "$scene" "$work/cut3"
  bench_dive 176x144 "$scene" "$work/cut4"
  bench_ff -f lavfi -i "smptebars=size=176x144:rate=30" -vf "noise=alls=8:allf=t" -frames:v "$scene" \
    "${raw[@]}" -y "$work/cut5"
  bench_crop_pan "$work/card.png" 176x144 '300+9*n' '200+5*n' $((frames - 5 * scene)) "$work/cut6"
  cat "$work"/cut[1-6] >"$dir/cuts.qcif"
  rm -f "$work"/cut[1-6]
  # Noise alone: nothing to predict.
  bench_ff -f lavfi -i "color=c=gray:size=176x144:rate=30,format=yuv420p,noise=alls=100:allf=t+u" \
    -frames:v "$frames" "${raw[@]}" -y "$dir/noise.qcif"
}

# bench_jobs N FUNCTION "A1 A2 ..." "B1 B2 ...": FUNCTION A B for every pair, N at once (the
# inputs and quantizers or rates of rd.sh and bitrate.sh; their names hold no spaces).
bench_jobs() {
  local jobs=$1 function=$2 running=0 a b
  for a in $3; do
    for b in $4; do
      "$function" "$a" "$b" &
      running=$((running + 1))
      if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
      fi
    done
  done
  while [ "$running" -gt 0 ]; do
    wait -n
    running=$((running - 1))
  done
}
