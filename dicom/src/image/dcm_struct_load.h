// Internal to the image loader: the failure that ends a header read.
#pragma once

#include <stdexcept>
#include <string>

// A header value that should be a real number and is not: the header readers throw it, ReadHeader
// catches it and fails the load (MR catches its own for the b-value and the rescale pair).
class DcmConversionError : public std::runtime_error {
  public:
    explicit DcmConversionError(const std::string& text) : std::runtime_error(text) {}
};
