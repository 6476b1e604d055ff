#!/usr/bin/env bash
# The layers' rules, checked on the source tree:
# - includes point down only: common <- platform <- engine <- ui, cli, tools;
#   inside the engine: content <- list <- client <- delivery <- run <- worker;
# - the worker's header is included by its own file alone in the engine: the
#   run's steps know the run only through its seam (run/Run.h);
# - only platform/* and the ui backends include system or toolkit headers;
#   the shared part of a platform service only a library the same on both
#   systems (libsodium).
#   layering_test.sh SOURCE_ROOT
set -euo pipefail
src="$1/src"
tools="$1/tools"
failed=0
complain() { echo "FAILED: $*" >&2; failed=1; }

engine_layers="content list client delivery run worker"
all_engine=$(for l in $engine_layers; do printf 'engine/%s ' "$l"; done)

allowed_below() { # layer -> the project headers it may include (a folder's top, or engine/<part>)
  case "$1" in
    common) echo "common" ;;
    platform) echo "common platform" ;;
    engine/*)
      local below="common platform" l
      for l in $engine_layers; do
        below="$below engine/$l"
        [ "engine/$l" = "$1" ] && break
      done
      echo "$below" ;;
    ui) echo "common platform $all_engine ui" ;;
    cli) echo "common platform $all_engine cli" ;;
    tools) echo "common platform $all_engine tools" ;;
  esac
}

check_file() { # file layer
  local file="$1" layer="$2" target
  while read -r target; do
    local top="${target%%/*}"
    if [ "$top" = engine ]; then
      top="engine/$(echo "$target" | cut -d/ -f2)"
    fi
    case " $(allowed_below "$layer") " in
      *" $top "*) ;;
      *) complain "$file includes $target: $layer may not use $top" ;;
    esac
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
}

system_headers='<(windows\.h|wininet\.h|shlobj\.h|shellapi\.h|objbase\.h|wincodec\.h|commctrl\.h|uxtheme\.h|curl/|sodium|X11/|FL/|unistd\.h|sys/|spawn\.h|fcntl\.h|pthread\.h|dlfcn\.h|signal\.h|csignal)'
while read -r file; do
  rel="${file#"$1"/}"
  case "$rel" in
    src/common/*) layer=common ;;
    src/platform/*) layer=platform ;;
    src/engine/*/*) layer="engine/$(echo "$rel" | cut -d/ -f3)" ;;
    src/engine/*) complain "$rel stands outside the engine's folders"; continue ;;
    src/ui/*) layer=ui ;;
    src/cli/*) layer=cli ;;
    tools/*) layer=tools ;;
    *) continue ;;
  esac
  check_file "$file" "$layer"
  case "$rel" in
    src/platform/posix/* | src/platform/win32/* | src/ui/fltk/* | src/ui/win32/*) ;;
    # A library that is the same on both systems (libsodium) is used from
    # the shared part of its service, never from its header.
    src/platform/*.cpp)
       if grep -En "^#include $system_headers" "$file" | grep -v '<sodium\.h>' >/dev/null; then
         complain "$rel includes a system or toolkit header: $(grep -Eho "^#include $system_headers[^>]*>" "$file" | grep -v sodium | head -1)"
       fi ;;
    *) if grep -En "^#include $system_headers" "$file" >/dev/null; then
         complain "$rel includes a system or toolkit header: $(grep -Eho "^#include $system_headers[^>]*>" "$file" | head -1)"
       fi ;;
  esac
done < <(find "$src" "$tools" -name '*.cpp' -o -name '*.h')

while read -r file; do
  case "$file" in
    src/engine/worker/UpdateThread.cpp) ;;
    *) complain "$file includes the worker's header: the run's steps know the run only through its seam" ;;
  esac
done < <(cd "$1" && grep -rl '^#include "engine/worker/UpdateThread.h"' src/engine)

[ "$failed" -eq 0 ] && echo "ok - every include points down (the engine's parts too), system headers only in platform and the backends"
exit "$failed"
