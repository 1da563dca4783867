# The one list of the Debian packages this project needs, sourced by the scripts and by CI.
# A missing package is installed with apt-get when running as root; otherwise the exact command
# is named.
#   require_packages "probe:package" ...   (fails when one cannot be had)
#   offer_packages "probe:package" ...     (installs what it can, as root; never fails)
# A probe is a command on the PATH, an absolute path, or empty: then the package itself must be
# installed.
missing_packages() {
    local entry probe package
    for entry in "$@"; do
        probe=${entry%%:*}
        package=${entry#*:}
        if [[ -z $probe ]]; then
            dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" &&
                continue
        elif [[ $probe == /* ]]; then
            [[ -e $probe ]] && continue
        elif command -v "$probe" >/dev/null 2>&1; then
            continue
        fi
        echo "$package"
    done
}

can_install() {
    [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null 2>&1
}

apt_install() {
    echo "Installing: $*"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
}

require_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    ((${#missing[@]} == 0)) && return 0
    if can_install; then
        apt_install "${missing[@]}"
    else
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

offer_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    ((${#missing[@]} == 0)) && return 0
    if ! can_install || ! apt_install "${missing[@]}"; then
        echo "Not installed: ${missing[*]} (sudo apt-get install ${missing[*]});" \
            "what needs them is skipped."
    fi
}

# What building the programs needs: the viewer's web page is served by libmicrohttpd and
# charted by dygraphs, whose installed files are built into the program; its broker output
# speaks MQTT through libmosquitto.
build_tools=(
    "cmake:cmake"
    "ninja:ninja-build"
    "g++:g++"
    "pkg-config:pkg-config"
    "/usr/include/microhttpd.h:libmicrohttpd-dev"
    "/usr/share/javascript/dygraphs/dygraph.min.js:libjs-dygraphs"
    "/usr/include/mosquitto.h:libmosquitto-dev"
)
# What building and running the tests needs as well.
build_prerequisites=(
    "${build_tools[@]}"
    "/usr/include/gtest/gtest.h:libgtest-dev"
    "/usr/include/gmock/gmock.h:libgmock-dev"
)
# What the bounded fuzzing needs: clang and its libFuzzer runtime (Debian's clang 14).
fuzz_runtime=$(compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" |
    head -n 1 || true)
fuzz_prerequisites=(
    "clang++:clang"
    "${fuzz_runtime:-/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a}:libclang-rt-14-dev"
)
# What the tests need besides the build: the end-to-end scenarios run in tmux, the program
# checks and the serial rig in Python.
test_prerequisites=(
    "${build_prerequisites[@]}"
    "tmux:tmux"
    "python3:python3"
    "faketime:faketime"
    "${fuzz_prerequisites[@]}"
)
# What the web page's browser check needs: a headless chromium driven through its DevTools
# protocol; where it cannot be had, the check reports itself skipped.
browser_prerequisites=(
    "chromium:chromium"
    "/usr/lib/python3/dist-packages/websockets/__init__.py:python3-websockets"
)
# What the viewer's broker tests need: a Mosquitto broker they start themselves, its clients
# as the recording subscriber, and openssl for their certificates; where these cannot be had,
# the tests report themselves skipped.
broker_prerequisites=(
    "/usr/sbin/mosquitto:mosquitto"
    "mosquitto_sub:mosquitto-clients"
    "openssl:openssl"
)
# What CI's check of the formatting needs: the clang-format of the .clang-format configuration.
format_prerequisites=(
    "clang-format:clang-format"
)
# What the serial-driver rig needs (the power cuts also an ext4 image made and read on the
# host); where it cannot be had, the rig reports itself skipped.
rig_prerequisites=(
    "qemu-system-x86_64:qemu-system-x86"
    ":linux-image-amd64"
    ":busybox-static"
    "cpio:cpio"
    "/sbin/debugfs:e2fsprogs"
)
