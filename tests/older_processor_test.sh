#!/usr/bin/env bash
# corvane-enc on processors without AVX2, emulated by qemu-user: the kernels chosen at run time
# must not reach an instruction the processor lacks (not even before main), and the stream must be
# the one made here.
#
#   tests/older_processor_test.sh CORVANE_ENC
set -euo pipefail
enc=$1
command -v qemu-x86_64 >/dev/null || { echo "qemu-x86_64 is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=176x144:rate=30 -frames:v 4 -pix_fmt yuv420p \
  -f rawvideo "$work/in.qcif"
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=352x288:rate=30 -frames:v 3 -pix_fmt yuv420p \
  -f rawvideo "$work/in.cif"
for input in in.qcif in.cif; do
  "$enc" --threads 1 -q 8 -o "$work/native.261" "$work/$input" 2>/dev/null
  # qemu64: the x86-64 baseline (SSE2, no SSSE3); Westmere: SSE4.2 without AVX.
  for cpu in qemu64 Westmere; do
    for threads in 1 2; do
      if ! qemu-x86_64 -cpu "$cpu" "$enc" --threads "$threads" -q 8 -o "$work/emulated.261" \
        "$work/$input" 2>"$work/log"; then
        echo "$input on $cpu with $threads threads: corvane-enc failed"
        cat "$work/log"
        exit 1
      fi
      if ! cmp -s "$work/native.261" "$work/emulated.261"; then
        echo "$input on $cpu with $threads threads: not the stream made natively"
        exit 1
      fi
    done
  done
done
echo "same streams on qemu64 and Westmere"
