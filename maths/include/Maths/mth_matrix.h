// The dense matrix of Maths: row-major doubles (type 0) or floats (type 1), with its status code,
// element access, files, arithmetic and decompositions.
#pragma once

class MTH_MATRIX {
public:
    // ==== storage, element access, files, arithmetic, LU, QR, SVD ====

    // ==== eigenvalues by QR iteration, inverse iteration, projections, trace, power method ====

    // ==== regions, 2-D convolution, symmetric borders ====

    // ==== Schur, QZ, generalised eigenproblems, Lyapunov, Riccati ====

    // ==== correlated Gaussian noise, pseudo-inverse with its factors ====
};
