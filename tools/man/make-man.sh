#!/usr/bin/env bash
# Writes the manual page of a program from its own --help and --version
# (help2man), with the sections of INCLUDE; for a program with subcommands,
# each subcommand's --help in a SUBCOMMANDS section. The date is
# SOURCE_DATE_EPOCH's, so that the same sources give the same page.
#   make-man.sh PROGRAM NAME SUMMARY INCLUDE OUTPUT
set -euo pipefail
program=$1 name=$2 summary=$3 include=$4 output=$5
extra="$output.include"

# roff: backslashes doubled, a leading dot or quote kept as text.
escape() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }

cp "$include" "$extra"
subcommands=$("$program" --help | awk '
    /^[^ ].*:$/ { inside = ($0 == "Subcommands:"); next }
    inside && /^  [^ ]/ { print $1 }')
if [ -n "$subcommands" ]; then
    echo "[SUBCOMMANDS]" >>"$extra"
    for subcommand in $subcommands; do
        {
            printf '.SS "%s %s"\n.nf\n' "$name" "$subcommand"
            "$program" "$subcommand" --help | escape
            printf '.fi\n'
        } >>"$extra"
    done
fi
help2man --no-info --no-discard-stderr --name="$summary" --include="$extra" \
    --version-string="$("$program" --version | awk '{ print $NF }')" \
    --output="$output.tmp" "$program"
# help2man names the program by the path it ran; the page names it plainly.
sed -e "s|$(dirname "$program")/||g" "$output.tmp" >"$output"
rm -f "$output.tmp" "$extra"
