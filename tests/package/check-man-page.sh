#!/usr/bin/env bash
# Each way of ending in the table stands in the man page, as man shows it, under the status the
# table gives it; and the page gives no status that the table lacks.
# Usage: check-man-page.sh PAGE EXIT_STATUS_TABLE
set -euo pipefail
page=$1
table=$2
fail() { echo "FAIL: $*"; exit 1; }

# One line a status, "STATUS|its ways", from a page wide enough that no line breaks or hyphenates.
shown=$(MANWIDTH=1000 MANROFFOPT=-rHY=0 man -l "$page" 2>/dev/null \
    | sed -n '/^EXIT STATUS/,/^[A-Z]/{/^[A-Z]/d;p}' \
    | awk '/^       [0-9]+ / { if (status != "") print status "|" ways
                                 status = $1; $1 = ""; ways = $0; next }
           /^        +[^ ]/ { ways = ways " " $0 }
           END { if (status != "") print status "|" ways }' \
    | tr -s ' ')
[[ -n $shown ]] || fail "$page shows no EXIT STATUS section"

while IFS='|' read -r name status text; do
    name=${name// /} status=${status// /}
    [[ -n $name && $name != \#* ]] || continue
    text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' <<<"$text" | tr -s ' ')
    text=${text# }
    ways=$(sed -n "s/^$status| *//p" <<<"$shown")
    [[ $ways == *"$text"* ]] || {
        under=$(grep -F -- "$text" <<<"$shown" | cut -d'|' -f1 || true)
        fail "$name: the man page does not give it status $status${under:+ but $under}: $text"
    }
done <"$table"
for status in $(cut -d'|' -f1 <<<"$shown"); do
    grep -qE "^[a-zA-Z]+ \| $status \| " "$table" \
        || fail "the man page gives status $status, which no way of ending has"
done
echo "ok: each way of ending has in the man page the status that $(basename "$table") gives:" \
    "$(cut -d'|' -f1 <<<"$shown" | paste -sd ' ')"
