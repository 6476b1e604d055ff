# Checks of the launcher's window on the screen, shared by the FLTK and the
# Wine window tests. Source it after defining fail and pass.

pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- | tail -1 | grep -o '#[0-9A-F]\{6\}'; }

# Outside the rounded frame of the window at X, Y the screen behind shows,
# not a dark corner.
check_rounded_corners() {
  local x="$1" y="$2" root px py
  root=$(pixel 0 0)
  for p in "2 2" "6 6" "797 2" "793 6" "2 596" "6 592" "797 596" "793 592"; do
    read -r px py <<<"$p"
    [ "$(pixel $((x + px)) $((y + py)))" = "$root" ] || fail "corner pixel $px,$py is drawn: $(pixel $((x + px)) $((y + py)))"
  done
  [ "$(pixel $((x + 14)) $((y + 14)))" != "$root" ] || fail "the frame's inside is cut away"
  pass "no corner is drawn outside the rounded frame"
}
