#!/usr/bin/env bash
# The previous release's quillmark-update (the release before objects were
# published), built from this repository's history into FOLDER once: later
# calls, from any build tree, find it there. Prints the program's path, or
# nothing when the history does not hold that release (a shallow clone).
#   previous_release.sh FOLDER
set -euo pipefail
folder="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
commit=24f565d
git -C "$root" cat-file -e "$commit^{commit}" 2>/dev/null || exit 0
program="$folder/build/src/cli/quillmark-update"
mkdir -p "$(dirname "$folder")"
# Two test runs that share the folder build it once between them.
exec 9>"$folder.lock"
flock 9
if [ ! -x "$program" ] || [ "$(cat "$folder/commit" 2>/dev/null)" != "$commit" ]; then
  echo "# building quillmark-update of $commit" >&2
  rm -rf "$folder" && mkdir -p "$folder/src"
  git -C "$root" archive "$commit" | tar -x -C "$folder/src"
  if ! { cmake -S "$folder/src" -B "$folder/build" -G Ninja -DQM_TESTS=OFF \
           -DCMAKE_BUILD_TYPE=Release >"$folder/build.log" 2>&1 &&
         cmake --build "$folder/build" --target quillmark-update >>"$folder/build.log" 2>&1; }; then
    echo "the previous release would not build: $(tail -20 "$folder/build.log")" >&2
    exit 1
  fi
  echo "$commit" >"$folder/commit"
fi
echo "$program"
