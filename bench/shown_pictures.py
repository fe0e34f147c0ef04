#!/usr/bin/env python3
"""The pictures a decoder shows for each source picture of a stream that leaves some out.

    shown_pictures.py STREAM DECODED SOURCE WIDTH HEIGHT SHOWN CODED_SOURCE

STREAM is an H.261 stream, DECODED its pictures as a decoder wrote them (raw I420, one for each
picture of the stream) and SOURCE the raw I420 frames it was coded from. The temporal references
of STREAM place each picture at its source frame (the first at the first frame); a source frame
without a picture of its own shows the last picture before it. Writes SHOWN, one picture for every
source frame, and CODED_SOURCE, the source frames that have a picture of their own, and prints
"PICTURES LEFT_OUT".
"""
import os
import sys

PSC = "0000000000000001" + "0000"


def temporal_references(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data:
        return []
    bits = bin(int.from_bytes(data, "big"))[2:].zfill(8 * len(data))
    references = []
    at = bits.find(PSC)
    while at >= 0:
        field = bits[at + len(PSC):at + len(PSC) + 5]
        if len(field) == 5:
            references.append(int(field, 2))
        at = bits.find(PSC, at + len(PSC))
    return references


def main(argv):
    if len(argv) != 8:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    stream, decoded, source, width, height, shown, coded_source = argv[1:]
    frame = int(width) * int(height) * 3 // 2
    frames = os.path.getsize(source) // frame
    references = temporal_references(stream)
    pictures = os.path.getsize(decoded) // frame
    if pictures != len(references):
        sys.exit(f"{stream}: {len(references)} pictures in the stream, {pictures} decoded")
    # The source frame of each picture, by the steps of the temporal references (modulo 32).
    places = []
    for i, tr in enumerate(references):
        if i == 0:
            places.append(0)
            continue
        step = (tr - references[i - 1]) % 32
        if step == 0:
            sys.exit(f"{stream}: picture {i + 1} has the temporal reference of the one before")
        places.append(places[-1] + step)
    if places and places[-1] >= frames:
        sys.exit(f"{stream}: its temporal references reach frame {places[-1] + 1} of {frames}")
    with open(decoded, "rb") as d, open(source, "rb") as s, open(shown, "wb") as out, \
            open(coded_source, "wb") as coded:
        picture = b""
        k = 0
        for n in range(frames):
            source_frame = s.read(frame)
            if k < len(places) and places[k] == n:
                picture = d.read(frame)
                coded.write(source_frame)
                k += 1
            out.write(picture)
    print(len(references), frames - len(references))


if __name__ == "__main__":
    main(sys.argv)
