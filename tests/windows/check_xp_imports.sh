#!/usr/bin/env bash
# Reads the PE header and the import table of Windows binaries with objdump
# and fails on anything that keeps them from loading on Windows XP SP3 /
# POSReady 2009: an OS or subsystem version above 5.1 in the header, an
# import from a DLL or of a function that the allow list does not name, a
# function known to have come with Vista or later (refused even when the
# allow list names it), an import by ordinal only (it cannot be checked).
# Wine's DLLs export later functions too, so a run under wine proves nothing
# about XP; this reading of the import tables is the proof.
#   check_xp_imports.sh OBJDUMP ALLOW_LIST (BINARY | DIRECTORY)...
# A directory stands for every .dll and .exe in it.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OBJDUMP ALLOW_LIST (BINARY | DIRECTORY)..." >&2; exit 64; }
objdump=$1
allow_list=$2
shift 2

# Functions of Vista and later, as DLL:extended regular expression on the
# function's name. DLL names in upper case.
later_functions='
KERNEL32.DLL:^GetTickCount64$
KERNEL32.DLL:SRWLock
KERNEL32.DLL:ConditionVariable
KERNEL32.DLL:^InitOnce
KERNEL32.DLL:^GetSystemTimePreciseAsFileTime$
KERNEL32.DLL:^CreateSymbolicLink[AW]?$
KERNEL32.DLL:^GetFinalPathNameByHandle[AW]?$
KERNEL32.DLL:^CancelIoEx$
KERNEL32.DLL:^CancelSynchronousIo$
KERNEL32.DLL:^Create(Event|Mutex|Semaphore|WaitableTimer)Ex[AW]?$
KERNEL32.DLL:^InitializeCriticalSectionEx$
KERNEL32.DLL:^Fls(Alloc|Free|GetValue|SetValue)$
KERNEL32.DLL:^SetFileInformationByHandle$
KERNEL32.DLL:^GetFileInformationByHandleEx$
KERNEL32.DLL:^GetQueuedCompletionStatusEx$
KERNEL32.DLL:^SetFileCompletionNotificationModes$
KERNEL32.DLL:^QueryFullProcessImageName[AW]?$
KERNEL32.DLL:^(CompareString|GetLocaleInfo|LCMapString|GetUserDefaultLocaleName)Ex$
KERNEL32.DLL:^(CreateThreadpool|SetThreadpool|SubmitThreadpool|TrySubmitThreadpool|CloseThreadpool)
KERNEL32.DLL:^(WaitOnAddress|WakeByAddress)
KERNEL32.DLL:^GetErrorMode$
KERNEL32.DLL:^ReOpenFile$
KERNEL32.DLL:^K32
WS2_32.DLL:^inet_(pton|ntop)$
WS2_32.DLL:^Inet(Pton|Ntop)[AW]?$
WS2_32.DLL:^WSAPoll$
WS2_32.DLL:^(GetAddrInfo|FreeAddrInfo)(W|Ex[AW]?)$
WS2_32.DLL:^WSASendMsg$
WS2_32.DLL:^WSAConnectByName
MSVCRT.DLL:_s$
MSVCRT.DLL:^_(get|set)_errno$
MSVCRT.DLL:^_(fseeki64|ftelli64)$
MSVCRT.DLL:^_(get|set)_(invalid_parameter_handler|doserrno|fmode|output_format)$
'

binaries=()
# add FILE: once, however often it is named.
add() {
    local file known
    file=$(realpath "$1")
    for known in "${binaries[@]}"; do [ "$known" = "$file" ] && return 0; done
    binaries+=("$file")
}
for argument in "$@"; do
    if [ -d "$argument" ]; then
        for file in "$argument"/*.dll "$argument"/*.exe; do
            if [ -e "$file" ]; then add "$file"; fi
        done
    elif [ -f "$argument" ]; then
        add "$argument"
    else
        echo "no such binary: $argument" >&2
        exit 1
    fi
done
[ ${#binaries[@]} -gt 0 ] || { echo "no binaries to check" >&2; exit 1; }

dumps=$(mktemp)
trap 'rm -f "$dumps"' EXIT
for binary in "${binaries[@]}"; do
    echo "@@binary $binary" >>"$dumps"
    if ! "$objdump" -p "$binary" >>"$dumps"; then
        echo "$objdump -p $binary failed" >&2
        exit 1
    fi
done

awk -v later="$later_functions" -v allow_file="$allow_list" '
function fail(text) { failures[binary] = failures[binary] "  " text "\n"; failed = 1 }
function is_later(dll, name,    i, parts) {
    for (i = 1; i <= later_count; i++) {
        split(later_rules[i], parts, ":")
        if (parts[1] == dll && name ~ parts[2]) return 1
    }
    return 0
}
function check_version(what, major, minor) {
    if (major == "" || minor == "") fail("no " what " version in the PE header")
    else if (major + 0 > 5 || (major + 0 == 5 && minor + 0 > 1))
        fail(what " version " major "." minor " in the PE header, above 5.1 (Windows XP)")
}
function finish_binary() {
    if (binary == "") return
    check_version("OS", os_major, os_minor)
    check_version("subsystem", sub_major, sub_minor)
    if (import_count == 0) fail("no imports read (objdump output not understood)")
    checked++
}
BEGIN {
    later_count = split(later, lines, "\n")
    for (i = 1; i <= later_count; i++) if (lines[i] != "") later_rules[++n] = lines[i]
    later_count = n
    while ((getline line < allow_file) > 0) {
        sub(/\r$/, "", line)
        if (line ~ /^[ \t]*(#|$)/) continue
        if (line ~ /^\[.*\]$/) { section = toupper(substr(line, 2, length(line) - 2)); dlls[section] = 1; continue }
        if (section == "") { print allow_file ": a name before any [DLL] line: " line > "/dev/stderr"; bad_list = 1; continue }
        gsub(/[ \t]/, "", line)
        allowed[section, line] = 1
        if (is_later(section, line)) {
            print allow_file ": " section " " line " came after Windows XP and cannot be allowed" > "/dev/stderr"
            bad_list = 1
        }
    }
    if (bad_list) exit 1
}
/^@@binary / { finish_binary(); binary = substr($0, 10); os_major = os_minor = sub_major = sub_minor = ""; import_count = 0; dll = ""; in_imports = 0; next }
/^MajorOSystemVersion/ { os_major = $2 }
/^MinorOSystemVersion/ { os_minor = $2 }
/^MajorSubsystemVersion/ { sub_major = $2 }
/^MinorSubsystemVersion/ { sub_minor = $2 }
/^The Import Tables/ { in_imports = 1; next }
/^The (Export|Delay Import) Tables|^PE File Base Relocations|^The .* section/ { in_imports = 0 }
in_imports && /DLL Name:/ {
    dll = toupper($3)
    if (!(dll in dlls)) fail("imports from " $3 ", which the allow list does not name")
    next
}
in_imports && dll != "" && /^\t[0-9a-fA-F]+\t/ {
    # "\t<address>\t <hint>  <name>", or no name for an import by ordinal.
    import_count++
    if (NF < 3) { fail(dll " import by ordinal " $2 " only"); next }
    name = $3
    imports[dll] = 1
    if (is_later(dll, name)) fail(dll " " name ": came after Windows XP")
    else if ((dll in dlls) && !((dll, name) in allowed))
        fail(dll " " name ": not in the allow list (check that Windows XP SP3 has it, then add it)")
    total++
}
END {
    if (bad_list) exit 1
    finish_binary()
    if (failed) {
        for (b in failures) printf "%s:\n%s", b, failures[b] > "/dev/stderr"
        exit 1
    }
    shown = ""
    for (d in imports) shown = shown " " d
    printf "%d binaries, %d imports from%s: all in Windows XP SP3\n", checked, total, shown
}
' "$dumps"
