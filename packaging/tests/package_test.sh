#!/usr/bin/env bash
# Builds the Debian package from a configured build, unpacks it into a scratch root and checks it
# as an installed program: its files, its dependencies, the desktop entry and AppStream data, and
# that the installed executable starts from there (headless) and draws its main window.
# Usage: package_test.sh BUILD_DIR APPLICATION_ID
set -euo pipefail
build=$1
id=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$scratch/out" -maxdepth 1 -name 'tovrin-mail_*.deb' | head -n1)
[[ -n $deb ]] || fail "no tovrin-mail_*.deb made"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6core6 libsqlite3-0 qml6-module-qtquick-controls qml6-module-qtwebengine qt6-qpa-plugins libqt6svg6; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ $depends != *tovrin* ]] || fail "Depends names the package's own library: $depends"
# The spelling dictionary: Hunspell's for the phishing checks, and converted for the editors.
[[ $depends == *hunspell-en-us* ]] || fail "Depends lacks the spelling dictionary hunspell-en-us: $depends"
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ $recommends == *fonts-noto-color-emoji* ]] || fail "Recommends lacks a colour emoji font: $recommends"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/tovrin-mail "usr/share/applications/$id.desktop" "usr/share/metainfo/$id.metainfo.xml" \
         "usr/share/icons/hicolor/scalable/apps/$id.svg" "usr/share/icons/hicolor/48x48/apps/$id.png" \
         "usr/share/icons/hicolor/512x512/apps/$id.png"; do
  [[ -e $root/$f ]] || fail "missing /$f"
done
# The editors' dictionary, converted for the web engine when the program was built, where the
# installed program looks for it.
bdic="$root/usr/share/tovrin-mail/qtwebengine_dictionaries/en-US.bdic"
[[ -s $bdic ]] || fail "the editors' spelling dictionary is not in the package (/usr/share/tovrin-mail/qtwebengine_dictionaries/en-US.bdic)"
core=$(find "$root/usr/lib" -name 'libtovrin_core.so*' | head -n1)
[[ -n $core ]] || fail "the core library is not in the package"
# The program loads the web parts' library from its private library folder, beside the core's.
web=$(find "$root/usr/lib" -name 'libtovrin-mail-web.so' | head -n1)
[[ -n $web ]] || fail "the web parts' library is not in the package"
[[ $(dirname "$web") == "$(dirname "$core")" ]] || fail "the web parts' library is in $(dirname "$web"), not beside the core's"
stray=$(find "$root" \( -name '*.a' -o -name '*.h' -o -name '*.hpp' -o -name '*_tests' -o -name '*.cmake' \) | head -n3)
[[ -z $stray ]] || fail "files that do not belong in the package: $stray"

desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "the AppStream data does not validate"

# The installed executable finds the core library in the package's own folder, not the build's.
resolved=$(ldd "$root/usr/bin/tovrin-mail" | awk '/libtovrin_core/ {print $3}')
[[ -n $resolved && $resolved != "not" ]] && resolved=$(realpath "$resolved")
[[ $resolved == "$root"/usr/lib/* ]] || fail "libtovrin_core resolves to '$resolved', not the installed copy"

# Started from the install with an empty profile, it draws its main window.
home=$scratch/home
mkdir -p "$home" "$scratch/run"
chmod 700 "$scratch/run"
shot=$scratch/main-window.png
env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$scratch/run" LANG=C.UTF-8 \
  timeout 240 dbus-run-session -- xvfb-run -a -s '-screen 0 1280x800x24' \
  "$root/usr/bin/tovrin-mail" --screenshot "$shot" >"$scratch/run.log" 2>&1 ||
  { cat "$scratch/run.log" >&2; fail "the installed program did not start"; }
[[ -s $shot ]] || { cat "$scratch/run.log" >&2; fail "no screenshot"; }
size=$(stat -c %s "$shot")
((size > 10000)) || fail "the screenshot is blank ($size bytes)"
echo "package test: $(basename "$deb") installs and starts ($(du -h "$deb" | cut -f1))"
