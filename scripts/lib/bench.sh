# Honest comparisons for scripts/bench: every contender runs the same number
# of times (QM_BENCH_RUNS, at least 5), interleaved round by round with the
# order rotated, and each is reported by its median, min and max; the verdict
# is the median of the per-round ratios against the reference.
#
# A contender is a shell function that prepares what it needs and runs the
# measured command through `timed`, which times that command alone:
#   ours_digest() { timed "$qm" digest "$data/big.bin"; }
#   compare "FileDigestHex 1 GiB" 1.0 ours_digest:ours md5sum_digest:md5sum
# The first contender is ours, the second the reference; any further ones
# are printed with their own ratio to the reference (a floor, say).

bench_runs="${QM_BENCH_RUNS:-5}"
[ "$bench_runs" -ge 5 ] || bench_runs=5

# Runs a command, its output discarded; sets last_ms to its wall time.
timed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  last_ms=$(( (end - start) / 1000000 ))
}

# stats "v1 v2 ...": prints "median min max".
stats() {
  tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{v[NR]=$1} END {
    m = (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2
    print m, v[1], v[NR] }'
}

compare() {
  local name="$1" goal="$2"; shift 2
  local -a fns=() labels=() times=()
  local spec i r k n=$#
  for spec in "$@"; do fns+=("${spec%%:*}"); labels+=("${spec#*:}"); times+=(""); done
  local -a ratios=()
  for ((r = 0; r < bench_runs; r++)); do
    local -a round=()
    for ((i = 0; i < n; i++)); do
      k=$(( (i + r) % n ))        # rotate who goes first
      "${fns[$k]}"
      round[$k]=$last_ms
      times[$k]="${times[$k]} $last_ms"
    done
    ratios+=("$(awk -v o="${round[0]}" -v f="${round[1]}" 'BEGIN { printf "%.4f", o / (f > 0 ? f : 1) }')")
  done
  printf '%s (%d runs each, interleaved)\n' "$name" "$bench_runs"
  for ((i = 0; i < n; i++)); do
    read -r med lo hi <<<"$(stats "${times[$i]}")"
    printf '  %-22s median %8.3f s   min %8.3f s   max %8.3f s\n' "${labels[$i]}" \
      "$(awk -v v="$med" 'BEGIN{print v/1000}')" "$(awk -v v="$lo" 'BEGIN{print v/1000}')" \
      "$(awk -v v="$hi" 'BEGIN{print v/1000}')"
  done
  for ((i = 2; i < n; i++)); do
    read -r med _ _ <<<"$(stats "${times[$i]}")"
    read -r ref _ _ <<<"$(stats "${times[1]}")"
    printf '  %-22s %.3fx the reference (medians)\n' "${labels[$i]}" \
      "$(awk -v a="$med" -v b="$ref" 'BEGIN{print a/(b>0?b:1)}')"
  done
  read -r rmed rlo rhi <<<"$(stats "${ratios[*]}")"
  awk -v m="$rmed" -v lo="$rlo" -v hi="$rhi" -v g="$goal" -v o="${labels[0]}" -v f="${labels[1]}" 'BEGIN {
    printf "  ratio %s / %s: median %.3f (min %.3f, max %.3f), goal <= %s: %s\n",
           o, f, m, lo, hi, g, (m <= g ? "ok" : "OVER GOAL") }'
}
