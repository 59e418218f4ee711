#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what clang-format makes of it (the
# repository's .clang-format); prints each place. Run by ctest; fix with clang-format -i.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
clang_format=${1:-clang-format}
cd "$root"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check-format.sh: $root is not a git work tree; nothing to check against" >&2
    exit 1
fi
git ls-files -z -- '*.cpp' '*.h' | xargs -0 "$clang_format" --dry-run --Werror
