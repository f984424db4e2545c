#!/bin/sh
# Builds everything into build/ and runs every test. The codec and receiver
# tests run once more under AddressSanitizer and UndefinedBehaviorSanitizer
# (build/sanitize), the packet decoder and the channel's framer and
# dispatcher are fuzzed for a minute each (build/fuzz); the run ends with the
# summary of the full test run.
set -eu
cd "$(dirname "$0")"
scripts/ensure-packages.sh build test
jobs=$(nproc)

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNOLU_SANITIZE=ON -DNOLU_CORE_ONLY=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/sanitize -L core --output-on-failure -j "$jobs"

# A minute each of fuzzing the packet decoder and the channel from their
# seed corpora, side by side: each fuzzer keeps one core busy.
CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja
cmake --build build/fuzz -j "$jobs"
mkdir -p build/fuzz/corpus build/fuzz/channel-corpus
build/fuzz/fuzz_packet -max_total_time=60 -dict=fuzz/packet.dict build/fuzz/corpus fuzz/corpus \
    > build/fuzz/packet.log 2>&1 &
packet_fuzzer=$!
build/fuzz/fuzz_channel -max_total_time=60 -dict=fuzz/channel.dict build/fuzz/channel-corpus fuzz/channel-corpus \
    > build/fuzz/channel.log 2>&1 &
channel_fuzzer=$!
fuzz_failed=0
wait "$packet_fuzzer" || { cat build/fuzz/packet.log; fuzz_failed=1; }
wait "$channel_fuzzer" || { cat build/fuzz/channel.log; fuzz_failed=1; }
tail -n 1 build/fuzz/packet.log build/fuzz/channel.log
[ "$fuzz_failed" -eq 0 ]

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
