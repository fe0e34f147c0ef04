#!/bin/bash
# The desktop program's installed files and built-in resources: the desktop entry, the AppStream
# metainfo and the MIME package pass their validators, the tool bar bitmap has the layout the bar
# loads, and every file the resource file names is there at the size its name says.
# Usage: desktop_files_test.sh RESOURCES_DIR
set -u

resources=${1:?usage: desktop_files_test.sh RESOURCES_DIR}
desktop=$resources/desktop
id=org.corvane.Corvane
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

for tool in desktop-file-validate appstreamcli update-mime-database xmllint od; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/deps.sh)" >&2; exit 1; }
done

# Little-endian (or big-endian with "big") unsigned number of SIZE bytes at OFFSET of FILE.
number() {
    od -An -v --endian="${4:-little}" -t "u$3" -j "$2" -N "$3" "$1" | tr -d ' '
}

# --- Desktop entry: no errors or warnings (hints are advice only).
if ! output=$(desktop-file-validate "$desktop/$id.desktop" 2>&1) ||
    grep -qiE 'error|warning' <<<"$output"; then
    fail "desktop-file-validate: $output"
fi
# The program opens AVI sources; it does not open .261 streams, so it claims no such type.
grep -qx 'MimeType=video/x-msvideo;' "$desktop/$id.desktop" ||
    fail "the desktop entry does not claim video/x-msvideo alone"

# --- AppStream metainfo: valid offline, and it launches the desktop entry above.
if ! output=$(appstreamcli validate --no-net --no-color "$desktop/$id.metainfo.xml" 2>&1) ||
    grep -qE '^[EW]:' <<<"$output"; then
    fail "appstreamcli validate: $output"
fi
launchable=$(xmllint --xpath 'string(/component/launchable[@type="desktop-id"])' \
    "$desktop/$id.metainfo.xml" 2>/dev/null)
[ "$launchable" = "$id.desktop" ] || fail "metainfo launches '$launchable', not $id.desktop"

# --- MIME package: well formed, and a database built from it alone maps *.261 to video/x-h261.
xmllint --noout "$desktop/$id.xml" || fail "the MIME package is not well-formed XML"
mkdir -p "$work/mime/packages"
cp "$desktop/$id.xml" "$work/mime/packages/"
if ! output=$(update-mime-database "$work/mime" 2>&1) ||
    grep -qiE 'error|warning|invalid|unknown' <<<"$output"; then
    fail "update-mime-database: $output"
fi
grep -qx 'video/x-h261:\*\.261' "$work/mime/globs" 2>/dev/null ||
    fail "the MIME database has no glob *.261 for video/x-h261"
grep -q '<comment>H.261 video stream</comment>' "$work/mime/video/x-h261.xml" 2>/dev/null ||
    fail "video/x-h261 lacks the comment \"H.261 video stream\""

# --- Tool bar bitmap: a 4-bit BMP of seven 16 x 15 images with a 16-entry colour table, whose
# images all lie on the button face grey that the bar makes transparent.
bmp=$resources/toolbar.bmp
if [ ! -f "$bmp" ]; then
    fail "toolbar.bmp is missing"
else
    [ "$(head -c 2 "$bmp")" = "BM" ] || fail "toolbar.bmp is not a BMP"
    [ "$(number "$bmp" 2 4)" = "$(stat -c %s "$bmp")" ] || fail "toolbar.bmp: wrong file size field"
    [ "$(number "$bmp" 14 4)" = 40 ] || fail "toolbar.bmp: not a BITMAPINFOHEADER"
    [ "$(number "$bmp" 18 4)" = 112 ] || fail "toolbar.bmp: width $(number "$bmp" 18 4), not 112"
    [ "$(number "$bmp" 22 4)" = 15 ] || fail "toolbar.bmp: height $(number "$bmp" 22 4), not 15"
    [ "$(number "$bmp" 28 2)" = 4 ] || fail "toolbar.bmp: $(number "$bmp" 28 2) bits per pixel, not 4"
    [ "$(number "$bmp" 30 4)" = 0 ] || fail "toolbar.bmp: compressed"
    colours=$(number "$bmp" 46 4)
    [ "$colours" = 16 ] || [ "$colours" = 0 ] || fail "toolbar.bmp: $colours colours, not 16"
    offset=$(number "$bmp" 10 4)
    [ "$offset" = $((14 + 40 + 16 * 4)) ] || fail "toolbar.bmp: pixels at $offset, not after 16 colours"
    # The top-left pixel of every image (rows are stored bottom-up, 56 bytes each).
    top_row=$((offset + 14 * 56))
    for image in 0 1 2 3 4 5 6; do
        index=$(($(number "$bmp" $((top_row + image * 8)) 1) >> 4))
        bgr=$(od -An -v -t u1 -j $((54 + index * 4)) -N 3 "$bmp" | tr -s ' ' | sed 's/^ //')
        [ "$bgr" = "192 192 192" ] || fail "toolbar.bmp: image $image's corner is ($bgr), not the face grey"
    done
fi

# --- Resource file: every alias exists; PNGs are the size their names say; SVGs and the help
# page parse.
qrc=$resources/corvane.qrc
xmllint --noout "$qrc" || fail "corvane.qrc is not well-formed XML"
aliases=0
while IFS='|' read -r alias path; do
    aliases=$((aliases + 1))
    file=$resources/$path
    if [ ! -s "$file" ]; then
        fail "corvane.qrc: $alias names $path, which is missing or empty"
        continue
    fi
    case $alias in
        *-[0-9]*.png)
            size=${alias##*-}
            size=${size%.png}
            [ "$(head -c 8 "$file" | od -An -t x1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
                fail "$path is not a PNG"
            width=$(number "$file" 16 4 big)
            height=$(number "$file" 20 4 big)
            [ "$width x $height" = "$size x $size" ] || fail "$path is $width x $height, not $size x $size"
            ;;
        *.svg | *.desktop) ;;
        *.html)
            output=$(xmllint --html --noout "$file" 2>&1) || fail "$path: $output"
            [ -z "$output" ] || fail "$path: $output"
            grep -qi '<script' "$file" && fail "$path holds a script"
            ;;
    esac
    case $alias in *.svg) xmllint --noout "$file" || fail "$path is not well-formed XML" ;; esac
done < <(sed -n 's|.*<file alias="\([^"]*\)">\([^<]*\)</file>.*|\1\|\2|p' "$qrc")
[ "$aliases" -gt 0 ] || fail "corvane.qrc lists no files"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "desktop files and resources: all checks passed ($aliases resources)"
