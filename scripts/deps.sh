#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing, and says which it
# installs, or that none was missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libcurl4-openssl-dev nlohmann-json3-dev libpugixml-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev libcpp-httplib-dev libssl-dev libgtest-dev libgmock-dev
  libbenchmark-dev openssl clang clang-format git python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "deps.sh: the ${#packages[@]} packages the build needs are installed; nothing is missing"
  exit 0
fi
echo "deps.sh: installing ${#missing[@]} missing package(s) with apt-get: ${missing[*]}"
sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
echo "deps.sh: installed ${missing[*]}"
