# Sourced by the scripts that build a dependency (for the Windows target, or
# statically for the host packages) from Debian's own source package
# (nothing of it is kept in the repository).
#   unpack_debian_source PACKAGE[=VERSION] DIR   unpacks it into DIR/source

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Whether apt knows the source package, i.e. some deb-src entry covers it.
has_source_package() {
    apt-cache showsrc "$1" 2>/dev/null | grep -q "^Package: $1\$"
}

ensure_source_entries() {
    has_source_package "$1" && return 0
    echo "adding a deb-src entry for bookworm main"
    as_root tee /etc/apt/sources.list.d/veldra-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    as_root apt-get update -qq
}

unpack_debian_source() {
    local package=$1 dir=$2
    ensure_source_entries "${package%%=*}"
    rm -rf "$dir"
    mkdir -p "$dir"
    (
        cd "$dir"
        apt-get source --download-only "$package"
        local dsc
        dsc=$(ls ./*.dsc | head -n 1)
        # The .dsc checksums are verified; the signature check needs a
        # keyring that a build machine does not have.
        dpkg-source --no-check -x "$dsc" source >/dev/null
    )
}
