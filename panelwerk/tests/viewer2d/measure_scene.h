// The scene of the measurement, profile and histogram tests: a 100 x 100 image of 1 mm pixels
// (value column + row) on a shown viewer, with lookups of objects by name and real mouse drags in
// image coordinates; and a catcher of the workbooks left for the user.
#pragma once

#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/viewer2d.h>
#include <Standard/std_process.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "viewer_fixtures.h"

namespace panelwerk_testing {

// A 100 x 100 image (or columns x rows) of 1 mm pixels (value column + row) on a 400 x 400 viewer.
struct Scene {
    std::unique_ptr<DCM_STRUCT> image;
    std::unique_ptr<TViewer2D> viewer;

    explicit Scene(int side = 400, unsigned int columns = 100, unsigned int rows = 100)
        : image(MakeImage(columns, rows, [](int c, int r) { return c + r; })) {
        image->GetHeaderAddress()->rowPixelSize = 1.0;
        image->GetHeaderAddress()->colPixelSize = 1.0;
        image->SetName("measure");
        viewer = ShownViewer(side, true);
        viewer->SetImage(image.get());
    }
    OBJ_OBJECTS_LIST& List() { return *image->Objects; }
    OBJ_OBJECT* Named(const std::string& name) {
        OBJ_OBJECTS_LIST& list = List();
        list.First();
        for (int i = 0; i < list.GetCount(); ++i, list.Next()) {
            if (list.GetCurrent()->GetName() == name) return list.GetCurrent();
        }
        return nullptr;
    }
    int CountNamed(const std::string& name) {
        int n = 0;
        OBJ_OBJECTS_LIST& list = List();
        list.First();
        for (int i = 0; i < list.GetCount(); ++i, list.Next())
            n += list.GetCurrent()->GetName() == name ? 1 : 0;
        return n;
    }
    // Mouse position of image point (x, y).
    QPoint At(double x, double y) {
        float mx = 0, my = 0;
        viewer->GetMouseFromImageCoordinates(static_cast<float>(x), static_cast<float>(y), mx, my);
        return QPoint(static_cast<int>(std::lround(mx)), static_cast<int>(std::lround(my)));
    }
    // The image point under that mouse position (what the tools receive).
    void ImageAt(QPoint m, float& x, float& y) {
        viewer->GetImageFromMouseCoordinates(static_cast<float>(m.x()), static_cast<float>(m.y()), x, y);
    }
    void Drag(QPoint from, QPoint to) {
        QTest::mousePress(viewer.get(), Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 3; ++step) {
            const QPoint p = from + (to - from) * step / 3;
            QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(viewer->mapToGlobal(p)), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewer.get(), &e);
        }
        QTest::mouseRelease(viewer.get(), Qt::LeftButton, Qt::NoModifier, to);
    }
};

struct Xy {
    double x, y;
};

inline std::vector<Xy> Points(OBJ_OBJECT* object) {
    std::vector<Xy> points;
    for (int i = 0; i < object->GetCount(); ++i)
        points.push_back({object->GetElementAt(i)->x, object->GetElementAt(i)->y});
    return points;
}

// Records the files handed to the desktop, and points the temporary folder at the test's own.
struct WorkbookCatcher {
    std::vector<std::string> opened;
    std::string previous;
    bool hadTmp = false;
    explicit WorkbookCatcher(const std::filesystem::path& dir) {
        Std_SetDesktopLauncher([this](const std::vector<std::string>& argv, const std::string&) {
            opened.push_back(argv.back());
            return true;
        });
        if (const char* saved = std::getenv("TMPDIR")) {
            hadTmp = true;
            previous = saved;
        }
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~WorkbookCatcher() {
        Std_SetDesktopLauncher(nullptr);
        if (hadTmp) {
            ::setenv("TMPDIR", previous.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
};

}  // namespace panelwerk_testing
