// Shared by the Schur, QZ, eigenproblem, Lyapunov and Riccati sources of MTH_MATRIX: a typed view of
// a square element array, complex arithmetic on MTH_COMPLEX values without temporaries, and the
// generalised eigenproblem core that the Riccati solver calls with infinite eigenvalues allowed.
#pragma once

#include <Maths/mth_complex.h>
#include <Maths/mth_eigen_results.h>
#include <Maths/mth_matrix.h>
#include <StdForms/std_dialogs.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace mth_eigen {

// Row-major n x n elements of type T (double or float). Values are read widened to double and the
// caller rounds on store, so float matrices hold every intermediate in single precision.
template <typename T>
struct View {
    T* data;
    int n;
    T& operator()(int r, int c) const { return data[static_cast<size_t>(r) * static_cast<size_t>(n) + c]; }
};

template <typename T>
View<T> ViewOf(const MTH_MATRIX& m);
template <>
inline View<double> ViewOf<double>(const MTH_MATRIX& m) {
    return {m.GetEDataAddress(), m.GetNbRows()};
}
template <>
inline View<float> ViewOf<float>(const MTH_MATRIX& m) {
    return {m.GetFDataAddress(), m.GetNbRows()};
}

inline bool IsSquare(const MTH_MATRIX& m) {
    return m.IsAllocated() && m.GetNbRows() == m.GetNbCols();
}

// Messages of the decompositions: information boxes with the caption "Information".
inline void Inform(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

// Complex arithmetic; the quotient multiplies by the conjugate and divides by the squared modulus.
inline MTH_COMPLEX Add(const MTH_COMPLEX& a, const MTH_COMPLEX& b) {
    return {a.re + b.re, a.im + b.im};
}
inline MTH_COMPLEX Sub(const MTH_COMPLEX& a, const MTH_COMPLEX& b) {
    return {a.re - b.re, a.im - b.im};
}
inline MTH_COMPLEX Mul(const MTH_COMPLEX& a, const MTH_COMPLEX& b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline MTH_COMPLEX Scale(const MTH_COMPLEX& a, double k) {
    return {a.re * k, a.im * k};
}
inline MTH_COMPLEX Conj(const MTH_COMPLEX& a) {
    return {a.re, -a.im};
}
inline double Abs2(const MTH_COMPLEX& a) {
    return a.re * a.re + a.im * a.im;
}
inline double Abs(const MTH_COMPLEX& a) {
    return std::sqrt(Abs2(a));
}
inline MTH_COMPLEX Div(const MTH_COMPLEX& a, const MTH_COMPLEX& b) {
    const double den = Abs2(b);
    return {(a.re * b.re + a.im * b.im) / den, (a.im * b.re - a.re * b.im) / den};
}

// Fills an n x n complex array from a square real matrix (real parts).
void CopyToComplex(const MTH_MATRIX& m, MTH_COMPLEX_ARRAY& out);

// A x = lambda B x through the real and complex QZ forms. With allowInfinite false an eigenvalue whose
// T diagonal element is negligible is reported and the call fails; with it true such an eigenvalue is
// marked in infinite (values holds +inf there) and its eigenvector column is left zero.
bool GeneralizedEigen(const MTH_MATRIX& A, const MTH_MATRIX& B, bool allowInfinite, MTH_COMPLEX_ARRAY& values,
                      MTH_COMPLEX_ARRAY& vectors, std::vector<bool>* infinite);

}  // namespace mth_eigen
