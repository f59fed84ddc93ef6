#!/usr/bin/env bash
# Fails when a C++ source is not as .clang-format lays it out (fix with: clang-format -i FILE).
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null || find engine game tests tools -name '*.cpp' -o -name '*.h' -o -name '*.c')
if clang-format --dry-run --Werror $files; then
    echo "format: every source is laid out as .clang-format says"
else
    echo "format: the files above differ from .clang-format's layout"
    exit 1
fi
