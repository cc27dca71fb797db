/*
 * Only shows that the panel header compiles beside GoogleTest; no panel is made.
 */
#include <Panelwerk/opengl_panel.h>
#include <gtest/gtest.h>
TEST(OpenGLPanel, Builds) { SUCCEED(); }
