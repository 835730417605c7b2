#!/usr/bin/env bash
# Prints the module-definition file that the Windows archive gives hosts:
# every export of the export list at its ordinal, by the decorated stdcall
# name that a 32-bit compiler calls (SendPluFile@8), which an import library
# made from it binds to the DLL's plain name. The argument sizes come from
# the DLL's own .def; an export that the two lists do not share, or share
# at different ordinals, is an error.
#   consumer-def.sh EXPORTS_TSV DLL_DEF VERSION
set -euo pipefail
exports=$1 dll_def=$2 version=$3
cat <<HEADER
; VELDRADLL1.dll $version: its exports, for making an import library.
;
; The DLL exports stdcall functions under plain names (SendPluFile) at fixed
; ordinals; a 32-bit compiler calls them by decorated names (_SendPluFile@8).
; An import library made from this file binds the one to the other:
;   MSVC:    lib /def:VELDRADLL1.def /machine:x86 /out:VELDRADLL1.lib
;   mingw:   dlltool -k -d VELDRADLL1.def -D VELDRADLL1.dll -l libVELDRADLL1.dll.a
; (lib/ already holds both, made from this file.) Ordinals never change.
LIBRARY VELDRADLL1.dll
EXPORTS
HEADER
awk -F '\t' '
    FNR == NR {
        # The DLL .def: "    Name=Name@N    @ORDINAL".
        if (match($0, /^[[:space:]]+[A-Za-z0-9_]+=[A-Za-z0-9_]+@[0-9]+[[:space:]]+@[0-9]+/)) {
            split($0, words, /[[:space:]=]+/)
            decorated[words[2]] = words[3]; ordinal[words[2]] = substr(words[4], 2)
            dll[words[2]] = 1
        }
        next
    }
    /^#/ || NF == 0 { next }
    {
        name = $2
        if (!(name in decorated)) { print "not in the DLL .def: " name >"/dev/stderr"; bad = 1; next }
        if (ordinal[name] != $1) {
            print name ": ordinal " $1 " in the export list, " ordinal[name] " in the DLL .def" >"/dev/stderr"
            bad = 1
        }
        delete dll[name]
        printf "    %-44s @%d\n", decorated[name], $1
    }
    END {
        for (name in dll) { print "not in the export list: " name >"/dev/stderr"; bad = 1 }
        exit bad
    }' "$dll_def" "$exports"
