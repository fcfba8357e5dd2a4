# Sourced by run.sh and test.sh: installs the Debian packages the build needs,
# asking apt only when one is missing.
# The graphics layer needs Vulkan (Mesa's lavapipe CPU driver serves machines without a GPU),
# glslang for in-process HLSL compilation, X11 for the window and Xvfb to run it headless;
# libavcodec decodes the title's ATRAC3plus tracks; libxxhash gives texture packs their keys.
# stb decodes and encodes pictures and rasterises fonts; DejaVu stands in for the system fonts;
# nlohmann-json is the tests' reference for strict JSON.
# OpenSSL speaks TLS for the HTTP client against the system's certificates; the HTTP
# tests run python3's file server and openssl's own tools.
TOVARIN_PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev ccache
    libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers glslang-dev spirv-tools libx11-dev xvfb xauth libpng-dev libsdl2-dev
    libavcodec-dev libxxhash-dev pkg-config libstb-dev fonts-dejavu-core nlohmann-json3-dev
    libssl-dev openssl ca-certificates python3)

tovarin_ensure_packages() {
    local missing=()
    local p
    for p in "${TOVARIN_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# Configures (once) and builds one build folder: tovarin_build DIR [cmake args...] -- [targets...]
tovarin_build() {
    local dir="$1"; shift
    local args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
    [ "${1:-}" = "--" ] && shift
    cmake -S . -B "$dir" -G Ninja -DTOVARIN_WERROR=ON "${args[@]}" >/dev/null
    if [ $# -gt 0 ]; then
        cmake --build "$dir" --target "$@"
    else
        cmake --build "$dir"
    fi
}
