// The dense matrix of Maths: row-major doubles (type 0) or floats (type 1), with its status code,
// element access, files, arithmetic and decompositions.
//
// Conventions of the whole class:
// - Nothing throws and nothing is returned as a pointer: every operation that builds a matrix returns
//   it by value; on failure the returned matrix has no storage and GetStatusError() tells why (the
//   MTH_STATUS_* codes below, one table for every matrix operation).
// - Outputs that are several matrices (QR, SVD factors) are out-parameters by reference, replaced on
//   every path (without storage when the operation fails). The LU permutation is a std::vector<int>.
// - Element access (Get, Set, the data addresses) is inline: other libraries call it in inner loops.
//   Get is const; an out-of-range index still records MTH_STATUS_INDEX (the status is mutable).
// - The class is copyable (deep copy) and movable (a moved-from matrix has no storage).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Status codes of every matrix operation (statusError).
constexpr int MTH_STATUS_OK = 0;
// Storage not obtained, or an operand without storage.
constexpr int MTH_STATUS_ALLOCATION = 1;
// Element index out of range.
constexpr int MTH_STATUS_INDEX = 2;
// NULL value array, or assignment from a matrix without storage.
constexpr int MTH_STATUS_NULL_ARRAY = 3;
// Operand sizes do not fit the operation.
constexpr int MTH_STATUS_SIZE = 4;
// The factorisation inside the one-argument LU solver failed.
constexpr int MTH_STATUS_LU_FAILED = 5;
// LU pivots: matrix singular for the solver's tolerance.
constexpr int MTH_STATUS_SINGULAR = 6;
// Determinant not computable.
constexpr int MTH_STATUS_DET = 7;
// Negative (or NaN) element met by the square root.
constexpr int MTH_STATUS_NEGATIVE_SQRT = 8;
// Not invertible through the singular value decomposition.
constexpr int MTH_STATUS_NOT_INVERTIBLE = 9;
// Pseudo-inverse with at least one singular value dropped.
constexpr int MTH_STATUS_SINGULAR_DROPPED = 10;
// Eigenvector search failed.
constexpr int MTH_STATUS_EIGENVECTOR = 11;
// File not written (not created, or a write failed).
constexpr int MTH_STATUS_FILE_CREATE = 12;
// File not read (not opened, or shorter than its header says).
constexpr int MTH_STATUS_FILE_OPEN = 13;
// Element type not 0 or 1, or operands of different types.
constexpr int MTH_STATUS_TYPE = 14;
// The LU decomposition met a row of zeros.
constexpr int MTH_STATUS_ZERO_ROW = 16;
// The singular value decomposition did not converge.
constexpr int MTH_STATUS_SVD_NO_CONVERGENCE = 17;

// Element types.
constexpr int MTH_TYPE_DOUBLE = 0;
constexpr int MTH_TYPE_FLOAT = 1;

class MTH_MATRIX {
  public:
    // ==== storage, element access, files, arithmetic, LU, QR, SVD ====

    // No storage: rows and columns -1, type 0, status 0.
    MTH_MATRIX();
    // rows x cols elements of the type (0 double, 1 float), not initialised. A negative count gives
    // status 1, another type status 14, both without storage.
    MTH_MATRIX(int rows, int cols, int type);
    // Reads a binary matrix file: int32 rows, cols, type (little-endian), then the elements in
    // row-major order as binary64 or binary32. Status 13 when the file cannot be read or is shorter
    // than its header announces, 14 for a bad type, 1 for negative counts; all without storage.
    explicit MTH_MATRIX(const std::string& fileName);
    // Deep copy with status 0; a source without storage gives a matrix without storage, status 1.
    MTH_MATRIX(const MTH_MATRIX& m);
    // Takes m's storage and status; m is left without storage.
    MTH_MATRIX(MTH_MATRIX&& m) noexcept;
    ~MTH_MATRIX();

    // Deep copy of size, type, elements and status. From a matrix without storage: status 3 and
    // this keeps its storage. Self-assignment does nothing.
    MTH_MATRIX& operator=(const MTH_MATRIX& m);
    // Adopts m whole: storage, size, type and status, also when m has no storage (the failed result
    // of an operation replaces the old contents). m is left without storage.
    MTH_MATRIX& operator=(MTH_MATRIX&& m) noexcept;

    // Replaces the storage (status 0, 1 or 14 as for the constructor). Elements not initialised.
    void Allocate(int rows, int cols, int type);
    // Releases the storage, if any (status 0); without storage it does nothing.
    void Desallocate();

    double* GetEDataAddress() const { return eData; }
    float* GetFDataAddress() const { return fData; }
    int16_t GetType() const { return static_cast<int16_t>(type); }
    int GetNbRows() const { return nbRows; }
    int GetNbCols() const { return nbCols; }
    int GetStatusError() const { return statusError; }
    bool IsAllocated() const { return allocated; }

    // Element (row, col) widened to double. Without storage 0.0; out of range 0.0 and status 2.
    double Get(int row, int col) const {
        if (!allocated) return 0.0;
        if (row < 0 || col < 0 || row >= nbRows || col >= nbCols) {
            statusError = MTH_STATUS_INDEX;
            return 0.0;
        }
        const size_t i = static_cast<size_t>(row) * static_cast<size_t>(nbCols) + static_cast<size_t>(col);
        return type == MTH_TYPE_DOUBLE ? eData[i] : static_cast<double>(fData[i]);
    }
    // Stores v (converted to the element type). Out of range: status 2, nothing written.
    void Set(int row, int col, double v) {
        if (!allocated) return;
        if (row < 0 || col < 0 || row >= nbRows || col >= nbCols) {
            statusError = MTH_STATUS_INDEX;
            return;
        }
        const size_t i = static_cast<size_t>(row) * static_cast<size_t>(nbCols) + static_cast<size_t>(col);
        if (type == MTH_TYPE_DOUBLE)
            eData[i] = v;
        else
            fData[i] = static_cast<float>(v);
    }
    // A float goes through double exactly, so one store rule serves both.
    void Set(int row, int col, float v) { Set(row, col, static_cast<double>(v)); }

    void SetZero();
    // Zeros, then ones at (i, i) for i < min(rows, cols).
    void SetIdentity();
    // Copies values[0 .. rows x cols - 1] row by row. NULL: status 3; n < rows x cols: status 4;
    // in both cases nothing is written.
    void SetVector(const double* values, int n);
    // Zeros, then values[i] at (i, i) for i < min(n, rows, cols). NULL: status 3, nothing written.
    void SetDiagVector(const double* values, int n);

    // Binary matrix file (see the file constructor). The file is written under a temporary name
    // and renamed over fileName when complete; failure: status 12 and the target is untouched.
    void Save(const std::string& fileName) const;
    // Text form: each element as its single-precision value with six decimals and a tab ("%f\t",
    // always with "."), one line per row.
    void SaveASCII(const std::string& fileName) const;

    // Arithmetic. The result has this matrix's type; a failed result has no storage and carries the
    // status: 1 operand without storage, 14 types differ, 4 sizes do not fit.
    MTH_MATRIX operator+(const MTH_MATRIX& b) const;
    MTH_MATRIX operator-(const MTH_MATRIX& b) const;
    // Element-wise quotient (zero divisors give infinities or NaN).
    MTH_MATRIX operator/(const MTH_MATRIX& b) const;
    // Matrix product, accumulated in double in the order k = 0 .. n-1.
    MTH_MATRIX operator*(const MTH_MATRIX& b) const;
    // k x this; in a float matrix k is first rounded to float.
    MTH_MATRIX operator*(double k) const;
    MTH_MATRIX Transpose() const;
    MTH_MATRIX Square() const;
    // Element square roots. A negative or NaN element gives status 8 on the result; that element
    // and all after it are 0.
    MTH_MATRIX SquareRoot() const;
    // 1 where the element is >= t (or NaN), else 0. In a float matrix t is rounded to float.
    MTH_MATRIX GetThresholding(double t) const;
    // The rows x cols block whose first element is (firstRow, firstCol); status 4 when it leaves
    // the matrix.
    MTH_MATRIX GetExtract(int firstRow, int firstCol, int rows, int cols) const;
    // Largest / smallest element and its first position in row-major order; NaN never wins. Without
    // storage or elements: 0.0 at (-1, -1).
    double GetMax(int& row, int& col) const;
    double GetMin(int& row, int& col) const;

    // LU factor (Crout, implicit scaled partial pivoting) of this square matrix: L (unit, below the
    // diagonal) and U in one matrix with L U = P A; perm[i] is the row of A at row i of the factor.
    // perm is replaced whenever the factorisation started (also on status 16). An exactly zero
    // pivot is replaced by 1e-19. Status 1 no storage, 4 not square, 16 a row of zeros.
    MTH_MATRIX LU(std::vector<int>& perm) const;
    // Called on an LU factor: solves A X = b. Status 1, 14, 4 (not square, rows differ from b's, or
    // perm not a permutation of the rows), 6 when the product of the diagonal is below 1e-10.
    MTH_MATRIX SolveLinearSystemByLU(const MTH_MATRIX& b, const std::vector<int>& perm) const;
    // Called on A: factorises and solves A X = b. Status 1, 14, 4; 5 factorisation failed; 6 when a
    // pivot is negligible against its row (n x eps of the row's largest element): singularity is
    // judged relative to the matrix, so 1e-8 I is regular and (1, 2; 2, 4) singular.
    MTH_MATRIX SolveLinearSystemByLU(const MTH_MATRIX& b) const;
    // A^-1 through the one-argument solver. Status 1 no storage or not square, else the solver's.
    MTH_MATRIX Inverse() const;
    // Determinant (with the sign of the row exchanges); 0.0 when its magnitude is below 1e-9.
    // Status 7 on this when not computable; a row of zeros gives 0.0 without status.
    double Det() const;

    // Called on a column vector v (n x 1): I - 2 v v^T / (v^T v), or I when v^T v < 1e-4.
    MTH_MATRIX Householder() const;
    // A = Q R with Q m x m orthogonal and R m x n (what the reflections leave below the diagonal
    // is not zeroed). Both outputs replaced on every path.
    [[nodiscard]] bool QR(MTH_MATRIX& q, MTH_MATRIX& r) const;
    // A = U W V^T (Golub-Reinsch, on A scaled by a power of two so that its guards and its
    // acceptance test are relative to A: 1e-200 A and 1e+200 A keep their singular values): for
    // m >= n U m x n, W n x n, V n x n; for m < n U m x m, W m x m,
    // V n x m. Singular values non-negative and decreasing. Outputs replaced on every path; no
    // convergence after 50 iterations: status 17 on all three, a message, false.
    [[nodiscard]] bool SVD(MTH_MATRIX& u, MTH_MATRIX& w, MTH_MATRIX& v) const;
    // Number of singular values above wmax x 1e-15 x n (1e-16 for float matrices); 0 on failure.
    int Rank() const;
    // Moore-Penrose pseudo-inverse V W+ U^T. Status 0, 10 when singular values were dropped, 9
    // when the decomposition failed.
    MTH_MATRIX PseudoInverse() const;
    // Least-squares solution A^+ b, with the messages "Matrice non inversible" and "Risque
    // d'instabilité de la solution".
    MTH_MATRIX SolveLinearSystemBySVD(const MTH_MATRIX& b) const;

    // ==== eigenvalues by QR iteration, inverse iteration, projections, trace, power method ====

    // Eigenvalues of a square matrix with real eigenvalues (in practice a symmetric one) by unshifted
    // QR iteration, stopping when no diagonal element moves by tol or more and every element below
    // the diagonal is within max(tol, 8 eps |A_k|_F); at most 10000 steps after the first. values
    // holds them in the order of the converged diagonal (not sorted); false and empty on failure (no
    // storage, not square, no convergence, a diagonal gone non-finite). Spectra the unshifted
    // iteration cannot separate (complex pairs, +-lambda pairs) therefore fail.
    [[nodiscard]] bool EigenValues(double tol, std::vector<double>& values) const;
    // Eigenvector of the eigenvalue lambda by 50 steps of inverse iteration with the pseudo-inverse of
    // A - lambda I, scaled so that its largest element in magnitude is +1 or -1. On failure false,
    // vector empty and status 11 on this (14 when the pseudo-inverse failed for another reason than
    // singularity); shows "Matrice non inversible" or "Risque d'instabilité de la solution".
    [[nodiscard]] bool SearchOneEigenVector(double lambda, std::vector<double>& vector) const;
    // Eigenvalues (as EigenValues) and the n x n matrix whose column j is the eigenvector of values[j].
    // Status 1 no storage, 4 not square, 11 a search failed; values empty on failure.
    MTH_MATRIX SearchEigenValuesAndVectors(double tol, std::vector<double>& values) const;
    // Orthogonal projector onto the row space, A^T (A A^T)^+ A (c x c); a failing step's result.
    MTH_MATRIX Projection() const;
    // Projector onto the null space, I - A^T (A A^T)^+ A.
    MTH_MATRIX OrthogonalProjection() const;
    // Sum of Get(i, i) for i < nbCols (status 2 when there are more columns than rows).
    double GetTrace() const;
    // Dominant eigenvalue by the power method (at most 100000 iterations) and the Rayleigh quotient.
    // False with *eigenvalue = 0 when not square, without storage, A x = 0 on the way, or without
    // convergence (a negative dominant eigenvalue never converges).
    [[nodiscard]] bool PowerMethod(double tolerance, double* eigenvalue) const;

    // ==== regions, 2-D convolution, symmetric borders ====

    // Every step-th column (selector 0) or row (other selector) from first to last, both 1-based and
    // inclusive, as a new float matrix. The source must hold floats (else status 14); a step below 1
    // or a range outside the matrix gives status 4.
    MTH_MATRIX RegionOfMatrix(int first, int step, int last, int selector) const;
    // 2-D convolution of this float plane by the kernel (any type, rounded to float): mode 1 keeps all
    // rows of the full result and only the columns where the kernel lies wholly inside the plane;
    // another mode returns the full (rows + kr - 1) x (cols + kc - 1) result. Sums run in the object's
    // row-major order with every partial sum rounded to float. An operand without storage shows
    // "Erreur dans les matrices d'entrées!" and gives status 1; a double plane status 14; a mode-1
    // kernel wider than cols + 1 status 4.
    MTH_MATRIX Convolution2D(const MTH_MATRIX& kernel, int mode) const;
    // n columns (rows) added on each side by mirroring, the edge repeated: (a b c d e) with n = 2
    // becomes (b a a b c d e e d). Same type as the source; n outside 0 .. cols (rows) gives status 4.
    MTH_MATRIX AddColBySymetry(int n) const;
    MTH_MATRIX AddRowBySymetry(int n) const;
    // Square root of the sum of the squared elements; 0 without storage.
    double ComputeFrobeniusNorm() const;

    // ==== Schur, QZ, generalised eigenproblems, Lyapunov, Riccati ====
    // The complex results are MTH_COMPLEX_ARRAY (n x n, row order), from <Maths/mth_eigen_results.h>.
    // Iterations stop after a bounded number of steps: a matrix on which they stall gives a message
    // and false (or an empty matrix) rather than a hang.

    // Real Schur form A = U T U^T: U orthogonal, T upper quasi-triangular with 2 x 2 blocks (equal
    // diagonal elements) only for complex pairs. A subdiagonal element deflates when it is below eps
    // (machine epsilon for doubles, 1e-8 for floats) times its two diagonal neighbours (the matrix
    // norm where they are zero).
    // Not square: "A pas carrée!". On failure both outputs are empty.
    [[nodiscard]] bool Schur(MTH_MATRIX& U, MTH_MATRIX& T) const;
    // Called on the real T of Schur: the complex Schur form A = Uc Tc Uc^H with Tc upper triangular.
    // false (outputs untouched) when T or U has no storage or they are not square of one order.
    [[nodiscard]] bool ConvertRealToComplexSchur(const MTH_MATRIX& U, class MTH_COMPLEX_ARRAY& Uc,
                                                 class MTH_COMPLEX_ARRAY& Tc) const;
    // X with A X + X A^T + Q = 0 (Bartels-Stewart on the complex Schur form), of A's type; symmetrised
    // when Q is symmetric. Empty on failure, with "Incohérence des types", "Incohérence des tailles"
    // or "Il n'existe pas de solutions ou celle-ci n'est pas unique".
    MTH_MATRIX ContinuousLyapunovEquationSolver(const MTH_MATRIX& Q) const;
    // X with A X A^T - X + Q = 0, through the bilinear transform; empty on failure (also when A + I
    // cannot be inverted).
    MTH_MATRIX DiscreteLyapunovEquationSolver(const MTH_MATRIX& Q) const;
    // Real generalised Schur form of (A, B): Q^T A Z = S quasi upper triangular, Q^T B Z = T upper
    // triangular, Q and Z orthogonal; deflation at 1e-15 (1e-8 for floats). Messages "A pas carrée!",
    // "B pas carrée!", "A et B pas de même taille!", "A et B pas de même type!" (outputs untouched).
    [[nodiscard]] bool RealQZDecomposition(const MTH_MATRIX& B, MTH_MATRIX& S, MTH_MATRIX& T, MTH_MATRIX& Z,
                                           MTH_MATRIX& Q) const;
    // Called on the S of RealQZDecomposition: complex form A = Qc Sc Zc^H, B = Qc Tc Zc^H with Sc and
    // Tc upper triangular. false when an operand has no storage or is not square of S's order.
    [[nodiscard]] bool ConvertRealToComplexQZ(const MTH_MATRIX& T, const MTH_MATRIX& Z, const MTH_MATRIX& Q,
                                              class MTH_COMPLEX_ARRAY& Sc, class MTH_COMPLEX_ARRAY& Tc,
                                              class MTH_COMPLEX_ARRAY& Zc, class MTH_COMPLEX_ARRAY& Qc) const;
    // A x = lambda B x: eigenvalues on the diagonal of values (in the order of the complex QZ form),
    // eigenvector j (not normalised) in column j of vectors. An infinite eigenvalue (B singular) gives
    // "Valeur propre infinie: B singulière!" and false. A repeated eigenvalue still gets eigenvectors:
    // a back-substitution divisor below eps x the pencil's norm is raised to that level (a defective
    // matrix then gets its one eigenvector, to rounding, for each copy of the value). Both outputs are
    // empty after a failure.
    [[nodiscard]] bool RealGeneralizedEigenvalueProblem(const MTH_MATRIX& B, class MTH_COMPLEX_ARRAY& values,
                                                        class MTH_COMPLEX_ARRAY& vectors) const;
    // The same with B = I, A x = lambda x. false when A has no storage or is not square. An exactly
    // symmetric A goes to the symmetric solver (tridiagonal reduction and QL iteration): real
    // eigenvalues, unsorted (a diagonal A keeps its order), and orthonormal real eigenvectors, so a
    // repeated eigenvalue gets an orthonormal basis of its eigenspace. Any other A goes through its
    // real Schur form A = U T U^T, the pencil (T, I) with Q = Z = U, and the same back substitution as
    // the generalised problem; eigenvalues in the order of that form.
    [[nodiscard]] bool RealEigenvalueProblem(class MTH_COMPLEX_ARRAY& values,
                                             class MTH_COMPLEX_ARRAY& vectors) const;
    // Stabilising solution X (n x n) of X = A X A^T + (P - A X C^T)(R - C X C^T)^-1 (P - A X C^T)^T,
    // with P n x m, C m x n, R m x m, from the n eigenvectors of smallest modulus of a 2n x 2n
    // symplectic pencil. stable is false when an eigenvalue lies within 1e-9 of the unit circle (X is
    // still computed). X is empty and the result false on failure.
    [[nodiscard]] bool RiccatiEquationSolver(const MTH_MATRIX& P, const MTH_MATRIX& C, const MTH_MATRIX& R,
                                             MTH_MATRIX& X, bool& stable) const;

    // ==== correlated Gaussian noise, pseudo-inverse with its factors ====
    // Called on the mean vector (n x 1): draws count Gaussian vectors with this mean and the given
    // covariance (n x n, exactly symmetric, positive semi-definite) into result, n x count of the
    // mean's type, column s being vector s. The standard normal deviates come from normal generator 1,
    // reseeded from the clock at every call, and are coloured by the symmetric square root of the
    // covariance (orthonormal eigenvectors). false with result empty on failure: operands without
    // storage or of different types (no message); "this n'est pas un vecteur moyen!" (mean not a
    // column, covariance not square or not of the mean's length); "Covariance non symétrique!";
    // "Covariance non définie positive!"; count < 0 (result cannot be allocated, no message).
    [[nodiscard]] bool WhiteNoiseGenerator(const MTH_MATRIX& covariance, int count, MTH_MATRIX& result) const;
    // Moore-Penrose pseudo-inverse V W+ U^T (c x r) that also hands back the SVD factors (A = U W V^T)
    // and the number of singular values discarded (|w| <= w0 x 1e-15 x max(r, c)). Status of the
    // result: 0 exact, 10 values discarded, 9 not computable (empty result, empty factors, count 0),
    // 1 final product not allocated (empty factors, count 0).
    MTH_MATRIX PseudoInverse(MTH_MATRIX& U, MTH_MATRIX& W, MTH_MATRIX& V, int& discarded) const;

  protected:
    // A matrix without storage carrying a status: the failure result of every operation.
    static MTH_MATRIX Failure(int status);

  private:
    // The one-argument LU solver on checked operands; b NULL stands for the identity (m = n).
    MTH_MATRIX FactoriseAndSolve(const double* b, int m) const;

  protected:
    int nbCols;
    double* eData;
    mutable int statusError;
    float* fData;
    bool allocated;
    int nbRows;
    int type;
};

// c = a x b into a matrix the caller holds (same types, fitting sizes, c distinct from a and b);
// false and nothing written otherwise. No status is set.
[[nodiscard]] bool MultipliMatrix(const MTH_MATRIX& a, const MTH_MATRIX& b, MTH_MATRIX& c);
