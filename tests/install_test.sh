#!/bin/bash
# The installed tree and the Debian package.
# Usage: install_test.sh prefix|package BUILD_DIR
#   prefix:  cmake --install into a temporary prefix; the installed corvane-enc codes an AVI file
#            with the module found from there, also after the tree is moved; the installed desktop
#            files pass their validators; the man pages render cleanly and name every option of
#            the tools' --help.
#   package: cpack -G DEB; its files and its dependencies.
set -u
mode=${1:?usage: install_test.sh prefix|package BUILD_DIR}
build=$(cd "${2:?build folder}" && pwd)
id=org.corvane.Corvane
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Every file the install puts under share/, relative to the prefix.
shared_files() {
    echo "share/applications/$id.desktop"
    echo "share/metainfo/$id.metainfo.xml"
    echo "share/mime/packages/$id.xml"
    for size in 16 22 24 32 48 64 128 256; do
        echo "share/icons/hicolor/${size}x${size}/apps/$id.png"
    done
    echo "share/icons/hicolor/scalable/apps/$id.svg"
    for page in corvane corvane-enc corvane-dec; do echo "share/man/man1/$page.1"; done
}

# The long options a text names, one a line, sorted: man pages write their dashes as \-.
long_options() {
    sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u
}

if [ "$mode" = prefix ]; then
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; fail "cmake --install failed"; }
    for file in bin/corvane bin/corvane-enc bin/corvane-dec; do
        [ -x "$prefix/$file" ] || fail "$file is not installed, or not executable"
    done
    [ -s "$prefix/lib/corvane/corvane_ffmpeg.so" ] || fail "lib/corvane/corvane_ffmpeg.so is not installed"
    while read -r file; do
        [ -s "$prefix/$file" ] || fail "$file is not installed"
    done < <(shared_files)

    # The installed encoder loads the installed module: no variable points at it, and the build
    # tree is out of its reach once the tree is moved.
    ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=30 -frames:v 4 -vcodec rawvideo \
        -pix_fmt bgr24 "$work/clip.avi" || fail "ffmpeg could not make the AVI fixture"
    for root in "$prefix" "$work/moved"; do
        [ "$root" = "$work/moved" ] && mv "$prefix" "$work/moved"
        if ! output=$(env -u CORVANE_FFMPEG_MODULE "$root/bin/corvane-enc" --quiet \
            "$work/clip.avi" -o "$work/clip.261" 2>&1); then
            fail "installed corvane-enc ($root) failed on an AVI file: $output"
        elif ! frames=$("$root/bin/corvane-dec" --quiet "$work/clip.261" -o - | wc -c) ||
            [ "$frames" != $((4 * 38016)) ]; then
            fail "the installed tools' stream ($root) decodes to $frames bytes, not 4 QCIF frames"
        fi
    done
    prefix=$work/moved

    # Desktop entry, metainfo and MIME package as installed.
    if ! output=$(desktop-file-validate "$prefix/share/applications/$id.desktop" 2>&1) ||
        grep -qiE 'error|warning' <<<"$output"; then
        fail "desktop-file-validate: $output"
    fi
    if ! output=$(appstreamcli validate --no-net --no-color "$prefix/share/metainfo/$id.metainfo.xml" 2>&1) ||
        grep -qE '^[EW]:' <<<"$output"; then
        fail "appstreamcli validate: $output"
    fi
    if ! output=$(update-mime-database "$prefix/share/mime" 2>&1) ||
        grep -qiE 'error|warning|invalid|unknown' <<<"$output"; then
        fail "update-mime-database: $output"
    fi
    grep -qx 'video/x-h261:\*\.261' "$prefix/share/mime/globs" 2>/dev/null ||
        fail "the installed MIME package maps no *.261 to video/x-h261"

    # Man pages: no groff warnings, and the tools' options as --help lists them.
    for page in corvane corvane-enc corvane-dec; do
        file=$prefix/share/man/man1/$page.1
        output=$(groff -man -Tutf8 -ww -z "$file" 2>&1)
        [ -z "$output" ] || fail "$page.1: $output"
    done
    for tool in corvane-enc corvane-dec; do
        help=$("$prefix/bin/$tool" --help | long_options)
        page=$(long_options <"$prefix/share/man/man1/$tool.1")
        [ -n "$help" ] || fail "$tool --help lists no long option"
        [ "$help" = "$page" ] || fail "$tool: --help and $tool.1 differ in their options:
$(diff <(echo "$help") <(echo "$page"))"
    done
    # The program's switches, as the README's synopsis gives them.
    for switch in /p /pt /Automation /Embedding /Unregserver; do
        grep -q "fB$switch\\\\fR" "$prefix/share/man/man1/corvane.1" || fail "corvane.1 lacks $switch"
    done
elif [ "$mode" = package ]; then
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
        >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
    deb=$(ls "$work"/out/*.deb 2>/dev/null | head -n 1)
    if [ -z "$deb" ]; then
        fail "cpack made no .deb"
    else
        contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./usr/||')
        for file in bin/corvane bin/corvane-enc bin/corvane-dec lib/corvane/corvane_ffmpeg.so \
            $(shared_files); do
            grep -qx "$file" <<<"$contents" || fail "the package lacks /usr/$file"
        done
        depends=$(dpkg-deb -f "$deb" Depends)
        for library in libavformat libavcodec libswscale libavutil libqt6widgets6 \
            libqt6printsupport6; do
            grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
        done
    fi
else
    echo "usage: install_test.sh prefix|package BUILD_DIR" >&2
    exit 2
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install ($mode): all checks passed"
