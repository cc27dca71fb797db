// The screen capture of the windowed tests (Panelwerk's and Trivista's): what a person would see,
// saved for looking at. Each test program defines KESTRANO_SCREENSHOT_DIR, its screenshots folder.
#pragma once

#include <QImage>
#include <QWidget>

#include <string>

namespace panelwerk_testing {

// The whole screen once the widget has repainted, saved as <name>.png in the tests' screenshots
// folder, and the widget's part of it as <name>_window.png.
QImage SaveScreen(const std::string& name, QWidget& widget);

}  // namespace panelwerk_testing
