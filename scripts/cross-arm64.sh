#!/usr/bin/env bash
# Builds the system's library, the tests and the null renderer for 64-bit ARM
# with Debian's cross compiler, and runs the DSP, voice, engine and null tests
# under qemu-user. The null test compares the arm64 renders with the reference
# renders made on this x86-64 machine and prints each case's difference.
# Installs what is missing first (adds the arm64 architecture to dpkg).
#
#   scripts/cross-arm64.sh [build-dir]        (default build/arm64)
#   ARM64_TESTS="test_kick test_engine" scripts/cross-arm64.sh   (other test programs)
#   ARM64_PLUGIN=1 scripts/cross-arm64.sh     (also the VST3, LV2 and Standalone)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD="${1:-build/arm64}"
JOBS="${JOBS:-$(nproc)}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The test programs of the audio path: DSP, voices, engine, and the null test.
TESTS="${ARM64_TESTS:-test_dsp_filters test_dsp_effects test_fast_math test_kick test_hihat_cymbal test_tom_snare \
test_granular test_sample_player test_zintu test_thumps test_thump_player test_voice_contract test_engine \
test_engine_alloc test_sequencer_playback test_null_renders}"

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "cross-arm64: adding the arm64 architecture to dpkg"
    $SUDO dpkg --add-architecture arm64
    $SUDO apt-get update -qq
fi
scripts/install-deps.sh crossbuild-essential-arm64 qemu-user cmake ninja-build pkg-config juce-modules-source \
    juce-tools fonts-dejavu-core libasound2-dev:arm64 libfreetype-dev:arm64 libx11-dev:arm64 libxext-dev:arm64 \
    libxrandr-dev:arm64 libxinerama-dev:arm64 libxrender-dev:arm64 libxcursor-dev:arm64 libxcomposite-dev:arm64 \
    libpng-dev:arm64 libjpeg-dev:arm64 zlib1g-dev:arm64 libjack-jackd2-dev:arm64 libgtest-dev:arm64 \
    libgmock-dev:arm64

plugin=OFF
if [[ "${ARM64_PLUGIN:-0}" == 1 ]]; then plugin=ON; fi
# JUCE's CMake package and its juceaide are the build machine's.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
    -DJUCE_DIR="$(dirname "$(find /usr/lib/x86_64-linux-gnu/cmake -maxdepth 2 -name JUCEConfig.cmake | head -n 1)")" \
    -DTAPLO_PLUGIN="$plugin" -DTAPLO_BENCH=OFF
targets=(taplo_null_render $TESTS)
if [[ "$plugin" == ON ]]; then targets+=(OzmiTaplo2_All); fi
cmake --build "$BUILD" -j"$JOBS" --target "${targets[@]}"

echo "cross-arm64: built for $(readelf -h "$BUILD/tests/test_engine" | sed -n "s/^ *Machine: *//p")"
export TAPLO_SETTINGS_DIR="$PWD/build/test-settings"
# The programs run side by side (JOBS at a time), each into its own log.
logs="$BUILD/qemu-logs"
mkdir -p "$logs"
run_one() {
    local t=$1 start rc
    start=$(date +%s)
    # The C library is the one beside the cross loader. Through the machine's library
    # cache the loader would find the arm64 system package's C library instead, a
    # build of its own that the loader does not match: creating a thread then spins
    # for ever inside the C library.
    (cd "$BUILD" && qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib \
        "tests/$t" --gtest_brief=1) >"$logs/$t.log" 2>&1 && rc=0 || rc=$?
    echo "$t rc=$rc $(( $(date +%s) - start ))s" | tee -a "$logs/summary.txt"
    return "$rc"
}
export -f run_one
export BUILD logs
: >"$logs/summary.txt"
printf '%s\n' $TESTS | xargs -P "$JOBS" -I{} bash -c 'run_one {}' || true
failed=$(awk '$2 != "rc=0" {print $1}' "$logs/summary.txt" | tr '\n' ' ')
if [ -n "$failed" ]; then
    echo "cross-arm64: FAILED under qemu-aarch64: $failed (logs in $logs)" >&2
    exit 1
fi
echo "cross-arm64: all ${TESTS// /, } passed under qemu-aarch64 (logs in $logs)"
