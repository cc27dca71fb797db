// The surface mesh's text files: OFF export and import, and the two ";" lists.
#include <Standard/std_files.h>
#include <Standard/std_raster.h>
#include <Volume/vol_disp.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/vol_number_text.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Walks a text token by token; every read fails cleanly at the end of the text.
class Tokens {
  public:
    explicit Tokens(const std::string& text) : text(text) {}

    size_t Remaining() const { return text.size() - pos; }

    // The next run of non-blank characters ("" at the end).
    std::string_view Next() {
        while (pos < text.size() && IsSpace(text[pos])) ++pos;
        const size_t start = pos;
        while (pos < text.size() && !IsSpace(text[pos])) ++pos;
        return std::string_view(text).substr(start, pos - start);
    }

    // A whole token that is a decimal integer of the int range, with an optional sign.
    bool Int(int64_t& v) {
        std::string_view t = Number();
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size() &&
               v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    }

    // A whole token that is a finite decimal number, with an optional sign.
    bool Float(float& v) {
        std::string_view t = Number();
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(v);
    }

  private:
    // The next token without a leading '+' (which from_chars does not take); "" when the sign is
    // followed by another sign or by nothing.
    std::string_view Number() {
        std::string_view t = Next();
        if (!t.empty() && t[0] == '+') {
            t.remove_prefix(1);
            if (t.empty() || t[0] == '+' || t[0] == '-') return {};
        }
        return t;
    }

    const std::string& text;
    size_t pos = 0;
};

bool Save(const std::string& file, const std::string& text) {
    std::string error;
    return Std_SaveFileSafely(file, text, error);
}

}  // namespace

bool VOL_DISP::ParseOFF(const std::string& text, std::vector<MTH_3D_FLOAT>& outPoints,
                        std::vector<VOL_POLYGON>& outPolygons) {
    Tokens tokens(text);
    if (tokens.Next() != "OFF") return false;
    int64_t nPoints = 0, nFaces = 0, nEdges = 0;
    if (!tokens.Int(nPoints) || !tokens.Int(nFaces) || !tokens.Int(nEdges)) return false;
    if (nPoints < 0 || nFaces < 0) return false;
    // Every number takes at least one character and one separator (the last one excepted): the
    // counts must fit in what the file still holds before anything is allocated.
    const uint64_t numbers = 3 * static_cast<uint64_t>(nPoints) + 4 * static_cast<uint64_t>(nFaces);
    if (2 * numbers > tokens.Remaining() + 1) return false;

    outPoints.assign(static_cast<size_t>(nPoints), MTH_3D_FLOAT());
    for (MTH_3D_FLOAT& p : outPoints)
        if (!tokens.Float(p.x) || !tokens.Float(p.y) || !tokens.Float(p.z)) return false;
    outPolygons.assign(static_cast<size_t>(nFaces), VOL_POLYGON());
    for (VOL_POLYGON& t : outPolygons) {
        int64_t corners = 0;
        if (!tokens.Int(corners) || corners != 3) return false;
        for (uint32_t& v : t.vertex) {
            int64_t index = 0;
            if (!tokens.Int(index) || index < 0 || index >= nPoints) return false;
            v = static_cast<uint32_t>(index);
        }
    }
    return true;
}

bool VOL_DISP::ImportOFF(const std::string& file) {
    std::string text;
    std::string readError;  // a pipe or a device is refused unread: it would block or never end
    if (!Std_ReadFileText(file, text, readError)) return false;
    std::vector<MTH_3D_FLOAT> newPoints;
    std::vector<VOL_POLYGON> newPolygons;
    if (!ParseOFF(text, newPoints, newPolygons)) return false;
    points = std::move(newPoints);
    polygons = std::move(newPolygons);
    Limits();
    Gravity();
    Normals();
    return true;
}

bool VOL_DISP::ExportOFF(const std::string& file) const {
    std::string text = "OFF\n";
    text += std::to_string(points.size()) + " " + std::to_string(polygons.size()) + " 0\n";
    for (const MTH_3D_FLOAT& p : points)
        text += Vol_FixedText(p.x, 6) + " " + Vol_FixedText(p.y, 6) + " " + Vol_FixedText(p.z, 6) + "\n";
    for (const VOL_POLYGON& t : polygons)
        text += "3 " + std::to_string(t.vertex[0]) + " " + std::to_string(t.vertex[1]) + " " +
                std::to_string(t.vertex[2]) + "\n";
    return Save(file, text);
}

void VOL_DISP::ExportPolygonsASCII(const std::string& file) const {
    std::string text;
    for (const VOL_POLYGON& t : polygons)
        text += std::to_string(t.vertex[0]) + ";" + std::to_string(t.vertex[1]) + ";" +
                std::to_string(t.vertex[2]) + "\n";
    Save(file, text);
}

void VOL_DISP::ExportVerticesASCII(const std::string& file) const {
    std::string text;
    for (const MTH_3D_FLOAT& p : points)
        text += Vol_FixedText(p.x, 6) + ";" + Vol_FixedText(p.y, 6) + ";" + Vol_FixedText(p.z, 6) + "\n";
    Save(file, text);
}
