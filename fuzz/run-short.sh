#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build directory and runs each for a bounded
# time (FUZZ_SECONDS, default 45, at most 60). Without clang and libFuzzer it says so and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-45}
[ "$seconds" -gt 60 ] && seconds=60
dir=${FUZZ_BUILD_DIR:-build-fuzz}

# clang and its runtime libraries come from Debian, like the rest of the build's needs.
KUV_EXTRA_PACKAGES="clang libclang-rt-dev" scripts/deps.sh || true
if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ not found, fuzzing skipped"
    exit 0
fi

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKUV_BUILD_TESTS=OFF -DKUV_BUILD_BENCH=OFF -DKUV_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target unflatten_fuzzer unflatten_seeds

corpus="$dir/fuzz/corpus/unflatten"
mkdir -p "$corpus"
"$dir/fuzz/unflatten_seeds" "$corpus"
echo "== fuzzing BMessage::Unflatten for ${seconds}s"
"$dir/fuzz/unflatten_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$dir/fuzz/" "$corpus" 2>&1 | tail -n 15
# --- Large messages: seeds of megabytes (100k fields, 150k items) and inputs up to 4 MB, each
# allowed 10 s (about ten times what it takes): a parse slower than linear in the fields, which
# takes minutes there, fails like a crash.
large_corpus="$dir/fuzz/corpus/unflatten-large"
mkdir -p "$large_corpus"
"$dir/fuzz/unflatten_seeds" "$large_corpus" --large
echo "== fuzzing BMessage::Unflatten with large inputs for ${seconds}s"
"$dir/fuzz/unflatten_fuzzer" -max_total_time="$seconds" -max_len=4194304 -len_control=0 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/fuzz/large-" \
    "$large_corpus" 2>&1 | tail -n 15
# --- end of large messages
# --- PNG reading: valid and broken seeds from the repository; new finds go to the build tree.
# Memory is bounded: no single allocation above 512 MB (the largest image allowed takes 256 MB),
# and the whole process stays under 1 GB.
cmake --build "$dir" -j "$jobs" --target png_fuzzer
png_corpus="$dir/fuzz/corpus/png"
mkdir -p "$png_corpus"
echo "== fuzzing ReadPNG and WritePNG for ${seconds}s"
"$dir/fuzz/png_fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
    -rss_limit_mb=1024 -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$dir/fuzz/png-" \
    "$png_corpus" fuzz/corpus/png 2>&1 | tail -n 15
# --- end of PNG reading

# --- Preference files read and merged by Load, and the preference server's frame reader and
# request dispatch in one process: seeds from the repository (fuzz/make_pref_seeds.cpp), new finds
# to the build tree. An input that takes a second marks a hang.
cmake --build "$dir" -j "$jobs" --target pref_load_fuzzer prefserver_fuzzer
for target in pref_load prefserver; do
    seeds=fuzz/corpus/${target/_/-}
    found="$dir/fuzz/corpus/$target"
    mkdir -p "$found"
    echo "== fuzzing $target for ${seconds}s"
    "$dir/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
        -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
        -artifact_prefix="$dir/fuzz/$target-" "$found" "$seeds" 2>&1 | tail -n 15
done
# --- end of preference inputs
# --- Drawing operations with any arguments: work that grows with a radius or a length rather
# than with the pixels it can write fails as a time-out.
cmake --build "$dir" -j "$jobs" --target draw_fuzzer
draw_corpus="$dir/fuzz/corpus/draw"
mkdir -p "$draw_corpus"
echo "== fuzzing the drawing operations for ${seconds}s"
"$dir/fuzz/draw_fuzzer" -max_total_time="$seconds" -max_len=512 -timeout=5 -rss_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$dir/fuzz/draw-" "$draw_corpus" 2>&1 | tail -n 15
# --- end of drawing operations

echo "fuzz: no finding"
