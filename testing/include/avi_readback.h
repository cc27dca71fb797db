// Reads an AVI file back through the independent Python reader beside this header and gives its
// findings: header fields by "group.key" and the frames in file order.
#pragma once

#include <Standard/std_process.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct AviReadback {
    bool ran = false;  // python3 was found and ran
    std::string error;
    std::map<std::string, std::string> fields;  // "top", "avih.totalFrames", "strf.compression", "indexOk"...
    struct Frame {
        std::string id;
        uint64_t offset = 0, size = 0, sum = 0;
        std::string head;  // first bytes, hex
    };
    std::vector<Frame> frames;
};

inline AviReadback ReadAviBack(const std::string& path) {
    AviReadback back;
    const StdProcessResult run =
        Std_RunProcess({"python3", std::string(KESTRANO_SOURCE_DIR) + "/testing/tools/avi_reader.py", path});
    if (!run.started) return back;
    back.ran = true;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "frame") {
            AviReadback::Frame frame;
            std::istringstream(value) >> frame.id >> frame.offset >> frame.size >> frame.sum >> frame.head;
            back.frames.push_back(frame);
        } else if (key == "error") {
            back.error = value;
        } else {
            back.fields[key] = value;
        }
    }
    if (run.exitCode != 0 && back.error.empty()) back.error = "the reader failed: " + run.output;
    return back;
}

inline uint64_t ByteSum(const uint8_t* bytes, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += bytes[i];
    return sum & 0xFFFFFFFFu;
}
