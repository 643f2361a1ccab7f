#!/usr/bin/env bash
# Install the Debian packages the build, the tests and the program need,
# only those that are missing. With --with-peers also the servers the
# side-by-side benchmark compares ours with (aiosmtpd, dovecot's POP3).
set -euo pipefail
WITH_PEERS=0
for arg in "$@"; do
  case "$arg" in
    --with-peers) WITH_PEERS=1 ;;
    *) echo "usage: $0 [--with-peers]" >&2; exit 2 ;;
  esac
done
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libwxgtk3.2-dev libx11-dev libbz2-dev libtinyxml-dev libuu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 bzip2 sharutils curl coreutils psmisc procps ppp
  xvfb xauth xdg-utils file shared-mime-info libglib2.0-bin xdotool imagemagick openbox x11-utils
  thunderbird firefox-esr iproute2 util-linux fetchmail exfatprogs exfat-fuse
)
if [ "$WITH_PEERS" -eq 1 ]; then
  PACKAGES+=(python3-aiosmtpd dovecot-pop3d)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
