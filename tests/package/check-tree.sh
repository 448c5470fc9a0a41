#!/usr/bin/env bash
# Checks an installed tree (an installation into a scratch root, or an unpacked package) as the
# desktop and the archive's catalogue generator meet it: it validates as a whole; the binary the
# metadata provides is installed; the desktop entry's icon is installed in the hicolor theme at
# the sizes its folders say; the entry keeps the program in the menu's graphics section; and
# `appstreamcli compose`, which builds the software centres' catalogue, takes the component in
# with its icon and raises no error or warning.
# Usage: check-tree.sh ROOT APPSTREAMCLI
set -euo pipefail
root=$1
appstreamcli=$2
here=$(dirname "$0")
fail() { echo "FAIL: $*"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$here/appstream-validate.sh" "$appstreamcli" validate-tree "$root"

# What the metadata says the package provides, it installs.
provided=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$root"/usr/share/metainfo/*.metainfo.xml)
[[ -n $provided ]] || fail "the metadata provides no binary"
for binary in $provided; do
    [[ -x $root/usr/bin/$binary ]] || fail "the metadata provides $binary, which is not installed"
done
echo "ok: the metadata provides $(echo $provided), installed in /usr/bin"

entries=("$root"/usr/share/applications/*.desktop)
((${#entries[@]} == 1)) || fail "not one desktop entry: ${entries[*]}"
entry=${entries[0]}
value() { sed -n "s/^$1=//p" "$entry"; }

categories=$(value Categories)
[[ $categories == "Graphics;2DGraphics;RasterGraphics;" ]] \
    || fail "the entry's Categories are $categories, not Graphics;2DGraphics;RasterGraphics;"

# A theme icon is named, not given as a path, so that the theme's sizes are all found.
icon=$(value Icon)
[[ -n $icon ]] || fail "the desktop entry names no icon"
[[ $icon != */* && $icon != *.png && $icon != *.svg ]] \
    || fail "the entry's Icon=$icon is a path or a file name, not a theme icon's name"
theme=$root/usr/share/icons/hicolor
[[ -f $theme/scalable/apps/$icon.svg ]] || fail "no scalable icon $icon.svg in the hicolor theme"
grep -q '<svg' "$theme/scalable/apps/$icon.svg" || fail "$icon.svg is not an SVG"
sizes=()
for png in "$theme"/*x*/apps/"$icon".png; do
    [[ -f $png ]] || continue
    folder=${png#"$theme/"}
    folder=${folder%%/*}
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" \
        | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    [[ ${width}x$height == "$folder" ]] || fail "$folder/apps/$icon.png is $width x $height"
    sizes+=("$folder")
done
# The scalable icon blurs below 32 pixels: the theme must not fall back to it there.
for size in 16x16 22x22 24x24 32x32; do
    [[ " ${sizes[*]} " == *" $size "* ]] || fail "no $size/apps/$icon.png drawn for that size"
done
echo "ok: the entry's icon $icon is installed, scalable and at ${sizes[*]}"

# The catalogue generator drops a GUI program whose icon it cannot find, and says so only in its
# report. Notes are allowed; so is AppStream 1.0's warning that there is no home page, which
# validation counts as a note too (appstream-validate.sh).
if ! "$appstreamcli" compose --no-net --no-color --print-report=full --origin=kvarnel \
    --result-root="$scratch/catalogue" "$root" >"$scratch/compose.log" 2>&1; then
    cat "$scratch/compose.log"
    fail "appstreamcli compose refused the tree"
fi
raised=$(sed 's/\x1b\[[0-9;]*m//g' "$scratch/compose.log" | grep -E '^ *[EW]: ' \
    | grep -v 'W: asv-url-homepage-missing$' || true)
if [[ -n $raised ]]; then
    cat "$scratch/compose.log"
    fail "appstreamcli compose raised: $raised"
fi
id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$root"/usr/share/metainfo/*.metainfo.xml)
catalogue=$(find "$scratch/catalogue" -name 'kvarnel.xml.gz')
[[ -n $catalogue ]] || { cat "$scratch/compose.log"; fail "appstreamcli compose wrote no catalogue"; }
zgrep -q "<id>$id</id>" "$catalogue" || fail "the catalogue has no component $id"
zgrep -q '<icon type="cached" width="64" height="64">' "$catalogue" \
    || fail "the catalogue's $id has no 64 x 64 icon"
[[ -n $(find "$scratch/catalogue" -path '*/64x64/*' -name "$id.png") ]] \
    || fail "the catalogue has no 64 x 64 icon file for $id"
echo "ok: appstreamcli compose puts $id in the catalogue with its icon, with no error or warning"
