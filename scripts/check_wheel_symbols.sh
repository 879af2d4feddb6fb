#!/usr/bin/env bash
# Checks what the module of a manylinux wheel asks of the system that loads it, which auditwheel
# checks only in part (it passes a symbol that has no version at all):
#   - shared libraries: only the C library's, libgcc_s and zlib;
#   - no glibc symbol version newer than the wheel's manylinux tag;
#   - no strong undefined symbol without a version but Python's API and zlib's functions, which
#     every Python and every zlib provide: any other would be looked up by name in whatever the
#     process has loaded, or fail the import.
#   scripts/check_wheel_symbols.sh WHEEL...
set -euo pipefail
status=0
for wheel in "$@"; do
  name=$(basename "$wheel")
  floor=$(echo "$name" | sed -n 's/.*manylinux_2_\([0-9]*\)_.*/\1/p')
  [ -n "$floor" ] || { echo "$name: no manylinux tag" >&2; exit 1; }
  scratch=$(mktemp -d)
  unzip -q "$wheel" 'orvane/_native.abi3.so' -d "$scratch"
  module="$scratch/orvane/_native.abi3.so"
  problems=()

  while read -r library; do
    case "$library" in
      libc.so.6|libm.so.6|libpthread.so.0|libdl.so.2|librt.so.1|libgcc_s.so.1|libz.so.1|ld-linux*) ;;
      *) problems+=("needs the shared library $library") ;;
    esac
  done < <(readelf -d -W "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

  newest=$(readelf -V -W "$module" | grep -o 'GLIBC_2\.[0-9]*' | sort -t. -k2,2n -u | tail -1)
  if [ -n "$newest" ] && [ "${newest#GLIBC_2.}" -gt "$floor" ]; then
    problems+=("asks for $newest, newer than its tag's glibc 2.$floor:"
               "$(readelf --dyn-syms -W "$module" | grep -E "@GLIBC_2\.([0-9]+)" | awk '{print $8}' |
                  awk -F'@GLIBC_2.' -v floor="$floor" '$2 + 0 > floor' | tr '\n' ' ')")
  fi

  # readelf --dyn-syms: Num Value Size Type Bind Vis Ndx Name[@version]
  unversioned=$(readelf --dyn-syms -W "$module" |
    awk '$7 == "UND" && $5 == "GLOBAL" && $8 != "" && $8 !~ /@/ {print $8}' |
    grep -Ev '^_?Py|^(deflate|inflate)[A-Za-z0-9_]*$|^(crc32|adler32|zlibVersion|zError)$' || true)
  [ -z "$unversioned" ] || problems+=("has undefined symbols without a version: $(echo $unversioned)")

  rm -rf "$scratch"
  if [ ${#problems[@]} -gt 0 ]; then
    printf '%s: %s\n' "$name" "${problems[@]}" >&2
    status=1
  else
    echo "$name: newest glibc symbol ${newest:-none}, libraries and symbols as expected"
  fi
done
exit $status
