#!/usr/bin/env bash
# Prints debian/changelog for VERSION from CHANGELOG.md: one entry, dated
# SOURCE_DATE_EPOCH, that names the sections of the version's CHANGELOG.md
# entry (which the packages install whole as changelog.gz); the maintainer
# is debian/control's.
#   debian-changelog.sh VERSION CHANGELOG.md CONTROL
set -euo pipefail
version=$1 changelog=$2 control=$3
: "${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}"
maintainer=$(sed -n 's/^Maintainer: //p' "$control")
source_package=$(sed -n 's/^Source: //p' "$control")
# The version's own "## " heading ("## 1.1.0" or "## 1.1.0 (unreleased)"), to
# the next one; its "### " headings, or its first line when it has none.
sections=$(awk -v version="$version" '
    /^## / { inside = ($2 == version); if (inside) found = 1; next }
    inside && /^### / { sub(/^### /, ""); print; any = 1 }
    inside && !any && !first && /[^ ]/ { first = $0 }
    END { if (!found) exit 1; if (!any && first) print first }' "$changelog") || {
    echo "$changelog has no entry for $version" >&2
    exit 1
}
echo "$source_package ($version) unstable; urgency=medium"
echo
echo "  * Release $version; CHANGELOG.md (changelog.gz) tells what changed:"
while IFS= read -r section; do
    echo "$section" | fold -s -w 70 | sed -e 's/ *$//' -e '1s/^/    - /' -e '2,$s/^/      /'
done <<<"$sections"
echo
echo " -- $maintainer  $(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
