# Sourced by the scripts: makes sure the build tools are there. A missing Debian package is
# installed with apt-get when running as root; otherwise the exact command is named.
#   require_packages "command-or-path:package" ...
require_packages() {
    local missing=()
    local entry probe package
    for entry in "$@"; do
        probe=${entry%%:*}
        package=${entry#*:}
        if [[ $probe == /* ]]; then
            [[ -e $probe ]] && continue
        elif command -v "$probe" >/dev/null 2>&1; then
            continue
        fi
        missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null 2>&1; then
        echo "Installing missing packages: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    else
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

# What building the programs needs.
build_tools=(
    "cmake:cmake"
    "ninja:ninja-build"
    "g++:g++"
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
