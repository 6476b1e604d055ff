#!/usr/bin/env bash
# The layers' rules, checked on the source tree:
# - includes point down only: common <- platform <- engine <- ui, cli, tools;
#   inside the engine: content <- list <- client <- delivery <- run <- worker;
# - the worker's header is included by its own file alone in the engine: the
#   run's steps know the run only through its seam (run/UpdateRun.h);
# - only platform/* and the ui backends include system or toolkit headers;
#   the shared part of a platform service only a library the same on both
#   systems (libsodium).
#   layering_test.sh SOURCE_ROOT
# One pass of awk over every file: a loop of the shell per include took
# half a minute on a busy machine.
set -euo pipefail
cd "$1"

stray=$(find src/engine -maxdepth 1 -type f)
[ -z "$stray" ] || { echo "FAILED: outside the engine's folders: $stray" >&2; exit 1; }

mapfile -t files < <(find src tools -name '*.cpp' -o -name '*.h' | sort)
awk '
BEGIN {
  n = split("common platform engine/content engine/list engine/client engine/delivery engine/run engine/worker", order, " ")
  for (i = 1; i <= n; i++) rank[order[i]] = i
  # The front ends and the publisher stand beside each other, above the engine.
  rank["ui"] = rank["cli"] = rank["tools"] = n + 1
  systemHeaders = "^<(windows\\.h|wininet\\.h|shlobj\\.h|shellapi\\.h|objbase\\.h|wincodec\\.h|commctrl\\.h|uxtheme\\.h|curl/|sodium|X11/|FL/|unistd\\.h|sys/|spawn\\.h|fcntl\\.h|pthread\\.h|dlfcn\\.h|signal\\.h|csignal)"
  failed = 0
}
function complain(text) { print "FAILED: " text > "/dev/stderr"; failed = 1 }
# The layer of a file or of an included header: its top folder, or the
# engine part it stands in.
function layer(path,   parts) {
  sub(/^src\//, "", path)
  split(path, parts, "/")
  return parts[1] == "engine" ? "engine/" parts[2] : parts[1]
}
FNR == 1 {
  file = FILENAME
  own = layer(file)
  backend = file ~ /^src\/(platform\/(posix|win32)|ui\/(fltk|win32))\//
  shared = file ~ /^src\/platform\/[^\/]*\.cpp$/
}
/^#include "/ {
  target = $2; gsub(/"/, "", target)
  top = layer(target)
  if (!(top in rank) || !(own in rank)) next
  if (rank[top] > rank[own] || (rank[top] == rank[own] && top != own))
    complain(file " includes " target ": " own " may not use " top)
  if (target == "engine/worker/UpdateThread.h" && file ~ /^src\/engine\// && file != "src/engine/worker/UpdateThread.cpp")
    complain(file " includes the worker'"'"'s header: the run'"'"'s steps know the run only through its seam")
}
/^#include </ && !backend {
  header = $2
  # A library that is the same on both systems (libsodium) is used from the
  # shared part of its service, never from its header.
  if (header ~ systemHeaders && !(shared && header == "<sodium.h>"))
    complain(file " includes a system or toolkit header: " header)
}
END {
  if (!failed) print "ok - every include points down (the engine'"'"'s parts too), system headers only in platform and the backends"
  exit failed
}' "${files[@]}"
