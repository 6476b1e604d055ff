/*
 * Cuts and joins rectangles whose right and bottom edges lie just outside them.
 */
#include "ui/core/Graphics.h"

#include <algorithm>

namespace qm::ui {

Rect Intersect(const Rect& a, const Rect& b) {
    const int left = std::max(a.left, b.left), top = std::max(a.top, b.top);
    const int right = std::min(a.Right(), b.Right()), bottom = std::min(a.Bottom(), b.Bottom());
    // Touching is not overlapping: {0, 0, 10, 10} and {10, 0, 5, 5} give left = right = 10, hence
    // an empty result.
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

Rect Union(const Rect& a, const Rect& b) {
    // An empty rectangle must not pull the result towards its own corner.
    if (a.Empty())
        return b;
    if (b.Empty())
        return a;
    const int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    return {left, top, std::max(a.Right(), b.Right()) - left,
            std::max(a.Bottom(), b.Bottom()) - top};
}

} // namespace qm::ui
