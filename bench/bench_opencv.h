// The synthetic slices (std::vector<int>, row by row) as OpenCV matrices, for the benchmarks that
// set Pixelmill beside OpenCV. Include it only where OpenCV is found (KESTRANO_HAVE_OPENCV).
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace kestrano::bench {

// Our code runs on one thread: so does OpenCV, in every program that sets it beside ours, from the
// program's start.
[[maybe_unused]] static const bool kOpenCvOnOneThread = [] {
    cv::setNumThreads(1);
    return true;
}();

// A rows x cols matrix of element type T (the OpenCV `type` matching it) holding the values.
template <typename T>
cv::Mat MatOf(const std::vector<int>& v, int rows, int cols, int type) {
    cv::Mat mat(rows, cols, type);
    for (int i = 0; i < rows * cols; ++i) mat.at<T>(i / cols, i % cols) = static_cast<T>(v[i]);
    return mat;
}

// The values as 16-bit unsigned pixels (CV_16UC1) of a square matrix.
inline cv::Mat Mat16(const std::vector<int>& v, int size) {
    return MatOf<uint16_t>(v, size, size, CV_16UC1);
}

}  // namespace kestrano::bench
