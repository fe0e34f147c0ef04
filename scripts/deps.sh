# Shared by scripts/run and scripts/test: installs the Debian packages the build needs.
# Each package is checked with dpkg-query first, so a second run does nothing.

corvane_build_packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  linux-libc-dev
)
corvane_test_packages=(ffmpeg clang libclang-rt-14-dev llvm-14 xvfb xauth qemu-user
  desktop-file-utils appstream shared-mime-info libxml2-utils groff-base dpkg-dev
  fonts-dejavu-core)

corvane_install() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}
