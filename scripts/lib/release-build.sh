# SPDX-License-Identifier: Apache-2.0
# Sourced by scripts/test and scripts/package: the configuration the Debian
# packages are made from, so that the tested build is the packaged one.
# Sets release_opts (CMake arguments): RelWithDebInfo, prefix /usr, Debian's
# hardening and optimisation flags; exports SOURCE_DATE_EPOCH (the last
# commit's date, for the man pages and changelogs: the same tree gives the
# same packages).
if [[ -z ${SOURCE_DATE_EPOCH:-} ]] && command -v git >/dev/null 2>&1 && git rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
fi
release_opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr)
if command -v dpkg-buildflags >/dev/null 2>&1; then
    # Given on every configure, so that a build dir made before takes them up.
    _flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
    _cpp=$(_flag CPPFLAGS) _ld=$(_flag LDFLAGS)
    release_opts+=("-DCMAKE_C_FLAGS=$(_flag CFLAGS) $_cpp" "-DCMAKE_CXX_FLAGS=$(_flag CXXFLAGS) $_cpp"
                   "-DCMAKE_EXE_LINKER_FLAGS=$_ld" "-DCMAKE_SHARED_LINKER_FLAGS=$_ld" "-DCMAKE_MODULE_LINKER_FLAGS=$_ld")
    unset -f _flag; unset _cpp _ld
fi
