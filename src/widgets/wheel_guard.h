#pragma once

#include <QWidget>

namespace ovrel {

// A drop-down, spin box or slider inside a scrolled page changes its value by the mouse wheel only
// while it holds the keyboard focus, which it takes by click or Tab alone: otherwise the wheel
// passes to the page, which scrolls, and a value the user never chose stays as it was.
void takeWheelOnlyWhenFocused(QWidget *control);

} // namespace ovrel
