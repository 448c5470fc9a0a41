#!/usr/bin/env bash
# Takes back what the scripts did to this machine, as their record lists it: it purges the
# packages that they installed and every package that apt pulled in for them, deletes the
# accounts that installing those made (sbuild's) and the subordinate ids they gave, and removes
# the chroot tarballs and caches, this clone's build trees, the record and the empty folders
# made for them. Nothing that was there before the scripts ran is touched. It says what it will
# remove before it does, and on a terminal asks first; --yes does not ask. A removal that fails
# part way keeps the record of what is left, so that running it again finishes the job.
# Run it as the user who ran the scripts, as root or with sudo.
# Usage: scripts/remove.sh [--yes]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

case ${1:-} in
--yes | -y) KVARNEL_ASSUME_YES=yes ;;
'') ;;
*) echo "usage: $0 [--yes]" >&2; exit 2 ;;
esac

state=$KVARNEL_STATE
caches=("${XDG_CACHE_HOME:-$HOME/.cache}/kvarnel" "${KVARNEL_ROOT_CACHE:-/var/cache/kvarnel}")
builds=("$PWD/build")

record() { [[ -f $state/$1 ]] && sed '/^$/d' "$state/$1" || true; }
# Rewrites a record to the lines given, or removes it when none are left.
keep_record() {
    local name=$1 lines=$2
    if [[ -z $lines ]]; then
        rm -f "$state/$name"
    else
        printf '%s\n' "$lines" >"$state/$name"
    fi
}

# Packages to purge, and those that had been removed with their configuration kept before the
# scripts installed them again, which go back to that. A record from before the accounts were
# noted lists the packages asked for alone, with no state after the name.
purge=() unpurge=()
while read -r package how; do
    [[ -n $package ]] || continue
    state_now=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
    case ${state_now:0:2} in
    '' | un | pn) continue ;;
    rc) [[ $how == keep-config ]] || purge+=("$package") ;;
    *) if [[ $how == keep-config ]]; then unpurge+=("$package"); else purge+=("$package"); fi ;;
    esac
done < <(record installed-packages)

users=() groups=()
while read -r name; do
    [[ -n $name ]] && grep -q "^$name:" /etc/passwd && users+=("$name")
done < <(record users)
while read -r name; do
    [[ -n $name ]] && grep -q "^$name:" /etc/group && groups+=("$name")
done < <(record groups)

# "subuid LINE" and "subgid LINE"; a bare LINE, as an older record has it, was given in both.
ids=()
while read -r line; do
    [[ -n $line ]] || continue
    case $line in
    'subuid '* | 'subgid '*) ids+=("$line") ;;
    *) ids+=("subuid $line" "subgid $line") ;;
    esac
done < <(record subordinate-ids)
present_ids=()
for line in "${ids[@]}"; do
    grep -qxF "${line#* }" "/etc/${line%% *}" 2>/dev/null && present_ids+=("$line")
done

present() { local path; for path in "$@"; do [[ -e $path ]] && echo "$path"; done; true; }
mapfile -t gone_caches < <(present "${caches[@]}")
mapfile -t gone_builds < <(present "${builds[@]}")

if ((${#purge[@]} + ${#unpurge[@]} + ${#users[@]} + ${#groups[@]} + ${#present_ids[@]} \
    + ${#gone_caches[@]} + ${#gone_builds[@]} == 0)) && [[ ! -d $state ]]; then
    echo "remove.sh: nothing to take back: the scripts have left nothing here"
    exit 0
fi

# apt would remove whatever depends on what goes. Anything of that which the scripts did not put
# there is the user's, installed since, and stays: the removal stops before it starts.
essential=()
if ((${#purge[@]} + ${#unpurge[@]} > 0)); then
    # Names without their architecture, as apt's simulation gives them.
    names() { sed 's/:.*//' | LC_ALL=C sort -u; }
    simulated=$(apt-get -s remove "${purge[@]}" "${unpurge[@]}" 2>&1 || true)
    others=$(LC_ALL=C comm -23 \
        <(sed -n 's/^Remv \([^ ]*\) .*/\1/p' <<<"$simulated" | names) \
        <(printf '%s\n' "${purge[@]}" "${unpurge[@]}" | names))
    # On a bare root, an install can pull in a package that the release marks essential or
    # protected (systemd-sysv on Debian 13). As the scripts installed it, it goes with the rest.
    mapfile -t essential < <(awk '/^WARNING: The following essential packages will be removed/ { on = 1; next }
        on && /^  / { gsub(/ \(due to [^)]*\)/, ""); for (i = 1; i <= NF; i++) print $i; next }
        on && /^[0-9]+ upgraded/ { on = 0 }' <<<"$simulated")
    if [[ -n $others ]]; then
        echo "remove.sh: these packages, which the scripts did not install, depend on some that they did:" >&2
        fold -s -w 90 <<<"$(echo $others)" | sed 's/^/    /' >&2
        echo "remove.sh: removing those would remove these too; nothing changed" >&2
        exit 1
    fi
fi

echo "remove.sh: this takes back what the scripts did:"
if ((${#purge[@]} > 0)); then
    echo "  - purge with apt-get the ${#purge[@]} packages that they installed, with their configuration:"
    fold -s -w 90 <<<"${purge[*]}" | sed 's/^/      /'
fi
if ((${#unpurge[@]} > 0)); then
    echo "  - remove these, which had been removed before, keeping their configuration as it was: ${unpurge[*]}"
fi
if ((${#essential[@]} > 0)); then
    echo "    among them ${essential[*]}, which this release marks essential: the scripts installed them"
fi
((${#users[@]} == 0)) || echo "  - delete the users that installing them made: ${users[*]}"
((${#groups[@]} == 0)) || echo "  - delete the groups that installing them made: ${groups[*]}"
for line in "${present_ids[@]}"; do
    echo "  - take the subordinate ids ${line#* } out of /etc/${line%% *}"
done
for path in "${gone_caches[@]}" "${gone_builds[@]}"; do
    echo "  - delete $path ($(du -sh "$path" 2>/dev/null | cut -f1))"
done
echo "  - delete the record in $state, and the empty folders made for it and the caches"
ask_to_go_on remove.sh

apt_options=(-y -q)
((${#essential[@]} == 0)) || apt_options+=(--allow-remove-essential)
if ((${#unpurge[@]} > 0)); then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get remove "${apt_options[@]}" "${unpurge[@]}" \
        </dev/null
fi
if ((${#purge[@]} > 0)); then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_options[@]}" "${purge[@]}" \
        </dev/null
fi
keep_record installed-packages ""

# A user's own group goes with the user; each is tried, and what fails stays in the record.
failed=()
left=""
for name in "${users[@]}"; do
    as_root userdel "$name" || { failed+=("user $name"); left+="$name"$'\n'; }
done
keep_record users "${left%$'\n'}"
left=""
for name in "${groups[@]}"; do
    grep -q "^$name:" /etc/group || continue
    as_root groupdel "$name" || { failed+=("group $name"); left+="$name"$'\n'; }
done
keep_record groups "${left%$'\n'}"

for line in "${present_ids[@]}"; do
    file=/etc/${line%% *}
    entry=${line#* }
    # The entry's fields are names and numbers, so it holds nothing that sed takes for a pattern.
    as_root sed -i "\\|^$entry\$|d" "$file"
done
keep_record subordinate-ids ""

for path in "${gone_caches[@]}" "${gone_builds[@]}"; do
    rm -rf --one-file-system "$path" 2>/dev/null || as_root rm -rf --one-file-system "$path"
done

if ((${#failed[@]} > 0)); then
    echo "remove.sh: could not delete ${failed[*]}; the record of what is left stays in $state" >&2
    echo "remove.sh: run it again once nothing runs as those users" >&2
    exit 1
fi

# The deepest first, and only where empty: what else is in them now is not the scripts'.
mapfile -t folders < <(record folders | LC_ALL=C sort -ru)
rm -rf "$state" 2>/dev/null || as_root rm -rf "$state"
for folder in "${folders[@]}"; do
    [[ $folder == "$state" ]] && continue
    rmdir "$folder" 2>/dev/null || as_root rmdir "$folder" 2>/dev/null || true
done
echo "remove.sh: done; the scripts' packages, accounts, ids, caches and build trees are gone"
