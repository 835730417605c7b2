# Sourced by the scripts that build JsonCpp from Debian's source package as a
# static library (for the Windows target; for the host packages), from the
# repository's root. Nothing of JsonCpp is kept in the repository.
#   build_static_jsoncpp NAME PREFIX WORK [CMAKE_OPTION...]
# builds it in WORK with the options every such build shares and the given
# ones, installs it into PREFIX and says so, naming it NAME; an existing
# PREFIX is reused as it is.

build_static_jsoncpp() {
    local name=$1 prefix=$2 work=$3
    shift 3
    if [ -f "$prefix/lib/cmake/jsoncpp/jsoncppConfig.cmake" ]; then
        echo "$name: using $prefix"
        return 0
    fi

    . scripts/debian-source.sh
    unpack_debian_source libjsoncpp "$work"

    cmake -S "$work/source" -B "$work/build" -G Ninja "$@" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
        -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
        -DJSONCPP_WITH_EXAMPLE=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF \
        -DJSONCPP_WITH_CMAKE_PACKAGE=ON >/dev/null
    cmake --build "$work/build"
    # Install into a fresh directory and move it in place, so that an
    # interrupted build never leaves a prefix that looks complete.
    rm -rf "$prefix.tmp"
    cmake --install "$work/build" --prefix "$prefix.tmp" >/dev/null
    rm -rf "$prefix"
    mv "$prefix.tmp" "$prefix"
    rm -rf "$work"
    echo "$name: built into $prefix"
}
