#!/usr/bin/env bash
# Installs what this project needs on a Debian 12 machine and is quick when
# everything is already there: one apt-get update only when a package is
# missing, then the fdlibm sources from the npm registry at the locked versions.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # build
  cmake ninja-build g++ pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format-14 clang-tidy-14
  nodejs npm
  # libraries
  juce-modules-source-data libsndfile1-dev libssl-dev libcurl4-openssl-dev libarchive-dev
  libwebkit2gtk-4.1-dev libxcb1-dev nlohmann-json3-dev
  # test tools
  ardour sox zam-plugins xvfb xauth locales-all python3 python3-mpmath binutils openssl
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    # A tool that came with the machine some other way (node, npm) is enough.
    case "$p" in
      nodejs) command -v node >/dev/null 2>&1 && continue ;;
      npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

fdlibm="$root/third_party/fdlibm"
if [[ -f "$fdlibm/package-lock.json" ]]; then
  stamp="$fdlibm/node_modules/.installed-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$fdlibm/package-lock.json" "$stamp"; then
    echo "setup: installing fdlibm sources (npm ci)"
    (cd "$fdlibm" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$fdlibm/package-lock.json" "$stamp"
  fi
fi
