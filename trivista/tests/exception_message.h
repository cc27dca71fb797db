// What the engine's exception says when a call throws, "(no exception)" when it does not.
#pragma once

#include <Trivista/exception.h>

#include <functional>
#include <string>

namespace trivista_testing {

inline std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Rivozi3VException& e) {
        return e.what();
    }
    return "(no exception)";
}

}  // namespace trivista_testing
