#!/usr/bin/env bash
# corvane-enc on processors without AVX2, emulated by qemu-user: the kernels chosen at run time
# must not reach an instruction the processor lacks (not even before main), and the stream must be
# the one made here, with either preset (the quality one runs kernels of its own: the full search's
# SAD window, the accurate inverse transform, the decisions' sums).
#
#   tests/older_processor_test.sh CORVANE_ENC
set -euo pipefail
enc=$1
command -v qemu-x86_64 >/dev/null || { echo "qemu-x86_64 is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Pans, so that the quality preset's searches find vectors and code most macroblocks with them.
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=352x288:rate=30,crop=176:144:5*n:3*n" \
  -frames:v 5 -pix_fmt yuv420p -f rawvideo "$work/in.qcif"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=704x576:rate=30,crop=352:288:4*n:7*n" \
  -frames:v 3 -pix_fmt yuv420p -f rawvideo "$work/in.cif"
for preset in exact quality "quality --with full-search"; do
  for input in in.qcif in.cif; do
    read -ra options <<<"--preset $preset -q 8"
    "$enc" --threads 1 "${options[@]}" -o "$work/native.261" "$work/$input" 2>/dev/null
    # qemu64: the x86-64 baseline (SSE2, no SSSE3); Westmere: SSE4.2 without AVX.
    for cpu in qemu64 Westmere; do
      for threads in 1 2; do
        if ! qemu-x86_64 -cpu "$cpu" "$enc" --threads "$threads" "${options[@]}" \
          -o "$work/emulated.261" "$work/$input" 2>"$work/log"; then
          echo "$input with --preset $preset on $cpu with $threads threads: corvane-enc failed"
          cat "$work/log"
          exit 1
        fi
        if ! cmp -s "$work/native.261" "$work/emulated.261"; then
          echo "$input with --preset $preset on $cpu with $threads threads: not the stream made natively"
          exit 1
        fi
      done
    done
  done
done
echo "same streams on qemu64 and Westmere, exact and quality presets"
