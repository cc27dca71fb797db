// Temporary bodies of the decompositions, replaced by their own units.
#include <Maths/mth_matrix.h>

// Every body here ignores its operands and gives a fixed result. Matrix-returning members hand
// back a Failure with an allocation status, except PseudoInverse, which reports not invertible. QR
// resets both outputs to default matrices before returning false, while SVD leaves its outputs
// untouched. Det and Rank return a plain zero with no status.
MTH_MATRIX MTH_MATRIX::LU(std::vector<int>&) const { return Failure(MTH_STATUS_ALLOCATION); }
MTH_MATRIX MTH_MATRIX::SolveLinearSystemByLU(const MTH_MATRIX&, const std::vector<int>&) const {
    return Failure(MTH_STATUS_ALLOCATION);
}
MTH_MATRIX MTH_MATRIX::SolveLinearSystemByLU(const MTH_MATRIX&) const { return Failure(MTH_STATUS_ALLOCATION); }
MTH_MATRIX MTH_MATRIX::Inverse() const { return Failure(MTH_STATUS_ALLOCATION); }
double MTH_MATRIX::Det() const { return 0.0; }
MTH_MATRIX MTH_MATRIX::Householder() const { return Failure(MTH_STATUS_ALLOCATION); }
bool MTH_MATRIX::QR(MTH_MATRIX& q, MTH_MATRIX& r) const {
    q = MTH_MATRIX();
    r = MTH_MATRIX();
    return false;
}
bool MTH_MATRIX::SVD(MTH_MATRIX&, MTH_MATRIX&, MTH_MATRIX&) const { return false; }
int MTH_MATRIX::Rank() const { return 0; }
MTH_MATRIX MTH_MATRIX::PseudoInverse() const { return Failure(MTH_STATUS_NOT_INVERTIBLE); }
MTH_MATRIX MTH_MATRIX::SolveLinearSystemBySVD(const MTH_MATRIX&) const { return Failure(MTH_STATUS_ALLOCATION); }
