#!/usr/bin/env bash
# Fails when a C/C++ file of the checkout (tracked, or new and not ignored)
# differs from what clang-format makes of it with the repository's
# .clang-format.  The version is pinned: other versions format differently.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${HK_CLANG_FORMAT:-clang-format-14}
if ! command -v "$clang_format" >/dev/null; then
  echo "check-format: $clang_format not found (scripts/setup.sh installs it)"
  exit 1
fi
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
  '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' | sort -zu)
# Files deleted in the working tree but not yet in the index are gone.
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
files=("${existing[@]}")
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C/C++ files found (not a git checkout?)"
  exit 1
fi
# One run over every file; the files it reports are the unformatted ones.
out=$("$clang_format" --dry-run --Werror "${files[@]}" 2>&1) && status=0 || status=$?
if [ $status -ne 0 ]; then
  bad=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$out" | cut -d: -f1 | sort -u || true)
  if [ -z "$bad" ]; then
    echo "$out"
  fi
  for f in $bad; do echo "check-format: $f is not formatted (run $clang_format -i $f)"; done
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
