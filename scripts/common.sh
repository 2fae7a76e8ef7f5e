# Shared by scripts/run and scripts/test: installs what the build needs and builds it.

# Debian 12 packages the build, the tests and the program need.
LAPIMERVAN_PACKAGES=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-translations-l10n
    libcurl4-openssl-dev libxxhash-dev
    libgtest-dev libgmock-dev libcpp-httplib-dev
    fonts-ipafont-gothic fonts-motoya-l-maruberi fonts-noto-cjk
    python3
)
# What only the tests need besides.
LAPIMERVAN_TEST_PACKAGES=(desktop-file-utils)
# What scripts/package needs besides: the build flags and dpkg-shlibdeps, and the checks of the
# package (lintian reads manual pages with man).
LAPIMERVAN_PACKAGE_PACKAGES=(dpkg-dev lintian appstream desktop-file-utils man-db)

install_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "These Debian packages are missing. Install them, then run this again:" >&2
        echo "sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

jobs() {
    nproc 2>/dev/null || echo 2
}

# build DIR [extra cmake arguments...]
build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$dir" -j "$(jobs)"
}
