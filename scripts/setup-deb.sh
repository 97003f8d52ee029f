#!/bin/sh
# Installs the Debian 12 packages the build, the demo and the tests need.
# Safe to run again: packages already present are left alone, and apt is
# only consulted when something is missing.
set -e

PACKAGES="build-essential cmake ninja-build pkg-config
 libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
 qtbase5-dev qtbase5-dev-tools
 python3-dev
 locales xvfb xauth strace x11-apps libxtst6 poppler-utils fonts-dejavu-core
 python3-pyproj python3-pyqtgraph python3-matplotlib
 libmseed-dev zlib1g-dev python3-numpy python3-scipy
 gmt-gshhg-low gmt-dcw ferret-datasets libnetcdf-dev python3-cartopy"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" != 0 ]; then
    SUDO=sudo
fi
echo "setup-deb: installing$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
