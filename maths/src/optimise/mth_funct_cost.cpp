// Cost functions of Maths: the catenary fit and the Gaussian-peak profile fit with its text files.
#include <Maths/mth_funct_cost.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>
#include <system_error>

#include "mth_funct_text.h"

namespace {

// Copies n values of a caller's array; nothing for a null array or a non-positive count.
std::vector<double> CopyValues(int n, const double* values) {
    if (n <= 0 || values == nullptr) return {};
    return std::vector<double>(values, values + n);
}

// Mean of (model - y)^2; a cost without points is 0 rather than 0 / 0.
double MeanSquaredResidual(const std::vector<double>& model, const std::vector<double>& y) {
    if (model.empty()) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < model.size(); ++i) sum += (model[i] - y[i]) * (model[i] - y[i]);
    return sum / static_cast<double>(model.size());
}

}  // namespace

// ---- catenary ----

MTH_FUNCT_FIND_CHAINETTE::MTH_FUNCT_FIND_CHAINETTE(int n, const double* x, const double* y)
    : MTH_FUNCT(2), xValues(CopyValues(n, x)), yValues(CopyValues(n, y)) {
    if (xValues.empty() || yValues.empty()) {
        xValues.clear();
        yValues.clear();
    }
    nbPoints = static_cast<int>(xValues.size());
    modelValues.assign(xValues.size(), 0.0);
    defined = true;
    costOfParametersAlone = true;
}

MTH_FUNCT_FIND_CHAINETTE::~MTH_FUNCT_FIND_CHAINETTE() = default;

void MTH_FUNCT_FIND_CHAINETTE::Evaluate() {
    const double a = parameters[0];
    const double c = parameters[1];
    // Beyond |t| = 14 the hyperbolic cosine stands in as the largest float, signed like a.
    const double saturated = static_cast<double>(std::numeric_limits<float>::max());
    for (size_t i = 0; i < xValues.size(); ++i) {
        const double t = xValues[i] / a;
        if (t >= 14 || t <= -14)
            modelValues[i] = a * saturated + c;
        else
            modelValues[i] = a * (std::exp(t) + std::exp(-t)) / 2.0 + c;
    }
    value = MeanSquaredResidual(modelValues, yValues);
    defined = true;
}

// ---- Gaussian peak on a baseline ----

MTH_FUNCT_PROFILE_COST::MTH_FUNCT_PROFILE_COST() : MTH_FUNCT(4) {}

MTH_FUNCT_PROFILE_COST::MTH_FUNCT_PROFILE_COST(int n, const double* x, const double* y)
    : MTH_FUNCT(4), xValues(CopyValues(n, x)), yValues(CopyValues(n, y)) {
    if (xValues.empty() || yValues.empty()) {
        xValues.clear();
        yValues.clear();
    }
    nbPoints = static_cast<int>(xValues.size());
    modelValues.assign(xValues.size(), 0.0);
}

MTH_FUNCT_PROFILE_COST::MTH_FUNCT_PROFILE_COST(const std::string& path) : MTH_FUNCT(4) {
    // A constructor cannot answer: a file that cannot be opened leaves no points, which the
    // caller sees in the point count.
    static_cast<void>(LoadProfile(path));
}

MTH_FUNCT_PROFILE_COST::~MTH_FUNCT_PROFILE_COST() = default;

void MTH_FUNCT_PROFILE_COST::Evaluate() {
    const double b0 = parameters[0], a = parameters[1], m = parameters[2], w = parameters[3];
    for (size_t i = 0; i < xValues.size(); ++i) {
        const double d = xValues[i] - m;
        modelValues[i] = b0 + a * std::exp(-d * d / (2.0 * w * w));
    }
    value = MeanSquaredResidual(modelValues, yValues);
    defined = true;
}

bool MTH_FUNCT_PROFILE_COST::LoadProfile(const std::string& path) {
    xValues.clear();
    yValues.clear();
    modelValues.clear();
    nbPoints = 0;
    std::error_code notAFile;  // a named pipe would wait for a writer for good
    if (!std::filesystem::is_regular_file(path, notAFile)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;

    std::string line;
    while (std::getline(in, line)) {
        std::string_view text(line);
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        if (text.find_first_not_of(" \t") == std::string_view::npos) continue;
        double x = 0.0, y = 0.0, model = 0.0;
        auto comma = [&text]() {
            const size_t i = text.find_first_not_of(" \t");
            if (i == std::string_view::npos || text[i] != ',') return false;
            text.remove_prefix(i + 1);
            return true;
        };
        if (!mth_funct_text::ParseNumber(text, x) || !comma() || !mth_funct_text::ParseNumber(text, y)) break;
        // The model column that SaveProfile adds is read back; anything else ends the profile.
        if (!text.empty() && !(comma() && mth_funct_text::ParseNumber(text, model) && text.empty())) break;
        xValues.push_back(x);
        yValues.push_back(y);
        modelValues.push_back(model);
    }
    nbPoints = static_cast<int>(xValues.size());
    return true;
}

bool MTH_FUNCT_PROFILE_COST::SaveProfile(const std::string& path) const {
    std::string text;
    for (size_t i = 0; i < xValues.size(); ++i) {
        text += mth_funct_text::FormatFixed(xValues[i], 3) + "," +
                mth_funct_text::FormatFixed(yValues[i], 3) + "," +
                mth_funct_text::FormatFixed(modelValues[i], 3) + "\n";
    }
    return mth_funct_text::WriteWholeFile(path, text);
}
