// The 2D viewer's measurement editing by handles (region of interest, profile, distance, angle,
// class template): the mouse tools of modes 7, 8, 10, 11 and 13. Until those tools exist, these
// modes leave the view as it is.
#include <Panelwerk/viewer2d.h>

void TViewer2D::MeasureMouseDown(TMouseButton, TShiftState, int, int, float, float) {}
void TViewer2D::MeasureMouseMove(TShiftState, int, int, float, float) {}
void TViewer2D::MeasureMouseUp(TMouseButton, TShiftState, int, int) {}
void TViewer2D::MeasureKeyDown(int&, TShiftState) {}
