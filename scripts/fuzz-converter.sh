#!/usr/bin/env bash
# Builds the converter's fuzz targets for libFuzzer (clang, ASan + UBSan)
# and runs one of them.
#   scripts/fuzz-converter.sh <chunk_tree|read_iff|read_dw|module_chain|mmcmp> [seconds] [extra libFuzzer flags...]
# Seeds come from tests/converter/fuzz/make_seeds.py; the growing corpus
# lives in build-fuzz/corpus-<target>. Crashes land in build-fuzz/.
set -euo pipefail
usage="usage: fuzz-converter.sh <chunk_tree|read_iff|read_dw|module_chain|mmcmp> [seconds] [extra libFuzzer flags...]"
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
  "") echo "$usage" >&2; exit 2 ;;
esac
target=$1
seconds=${2:-60}
shift $(( $# > 1 ? 2 : 1 ))
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
mkdir -p "$out"

common=("$root"/VTC/source/IFF/*.cpp "$root"/VTC/source/Alloc/*.cpp "$root"/VTC/source/Swap/Swap.cpp)
loaders=("$root"/Sampler/Converters/trackport/{ModuleFile,MMCMP,IFF8SVXParser,load_iff,load_dw}.cpp
  "$root"/Sampler/Converters/trackport/flod/{AmigaPlayer,DWPlayer}.cpp)
case $target in
  chunk_tree) sources=("$root/tests/converter/fuzz/FuzzChunkTree.cpp" "${common[@]}"); libs=() ;;
  read_iff) sources=("$root/tests/converter/fuzz/FuzzReadIFF.cpp" "${common[@]}" "${loaders[@]}"); libs=(-lmodplug) ;;
  read_dw) sources=("$root/tests/converter/fuzz/FuzzReadDW.cpp" "${common[@]}" "${loaders[@]}"); libs=(-lmodplug) ;;
  module_chain) sources=("$root/tests/converter/fuzz/FuzzModuleChain.cpp" "${common[@]}" "${loaders[@]}"); libs=(-lmodplug) ;;
  mmcmp) sources=("$root/tests/converter/fuzz/FuzzMMCMP.cpp" "$root/Sampler/Converters/trackport/MMCMP.cpp"); libs=() ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/VTC/include" -I"$root/Sampler/Converters/trackport" \
  "${sources[@]}" "${libs[@]}" -o "$out/fuzz_$target"

python3 "$root/tests/converter/fuzz/make_seeds.py" "$out/seeds"
mkdir -p "$out/corpus-$target"
cd "$out"
exec "./fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  "$@" "corpus-$target" seeds
