// Screen captures of the workstation tests: the real (virtual) X screen, for a person to look at.
#pragma once

#include <QImage>
#include <QWidget>

#include <string>

namespace kestrano_testing {

// Raises the widget, lets it repaint, and grabs the whole screen (root window): saved as <name>.png
// in the tests' screenshots folder, the widget's part as <name>_window.png. Returns the whole screen.
QImage SaveScreen(const std::string& name, QWidget& widget);

}  // namespace kestrano_testing

namespace kes_testing {
using kestrano_testing::SaveScreen;
}  // namespace kes_testing
