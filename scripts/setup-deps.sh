#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12; sourced by the run scripts.
# As root it runs apt-get; otherwise it prints the apt-get line and stops.

habitra_packages=(
    cmake make g++ pkg-config
    qt6-base-dev qt6-translations-l10n
    libgtest-dev libgmock-dev
    libxlsxwriter-dev
    clang libclang-rt-14-dev xxd unzip
    locales acl e2fsprogs mount
    xvfb xauth
)

habitra_missing=()
for package in "${habitra_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        habitra_missing+=("$package")
    fi
done

if [ ${#habitra_missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${habitra_missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q
        apt-get install -y -q --no-install-recommends "${habitra_missing[@]}"
    else
        echo "Missing packages. Install them with:"
        echo "  sudo apt-get install -y ${habitra_missing[*]}"
        exit 1
    fi
fi
unset habitra_missing habitra_packages package
