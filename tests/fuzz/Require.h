// What a fuzz target holds of every input: a property that does not hold
// stops the fuzzer at that input, as a crash does.
#pragma once

namespace qm::fuzz {

inline void Require(bool holds) {
    if (!holds)
        __builtin_trap();
}

} // namespace qm::fuzz
