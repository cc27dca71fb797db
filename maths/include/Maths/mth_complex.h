// Complex numbers of Maths: the element type of the complex Schur and QZ decompositions, of the
// generalised eigenvalue results and of the 2D Fourier transform. Arrays of MTH_COMPLEX are
// contiguous (re, im) pairs. Arithmetic returns new values; nothing changes the operands.
#pragma once

class MTH_COMPLEX {
  public:
    double re;
    double im;

    MTH_COMPLEX() : re(0.0), im(0.0) {}
    MTH_COMPLEX(double r, double i) : re(r), im(i) {}

    double getReal() const { return re; }
    double getImag() const { return im; }
    void setReal(double v) { re = v; }
    void setImag(double v) { im = v; }

    MTH_COMPLEX operator+(const MTH_COMPLEX& w) const;
    MTH_COMPLEX operator-(const MTH_COMPLEX& w) const;
    MTH_COMPLEX operator*(const MTH_COMPLEX& w) const;
    // No test of the divisor: dividing by 0 + 0i gives non-finite parts.
    MTH_COMPLEX operator/(const MTH_COMPLEX& w) const;
    MTH_COMPLEX operator*(double k) const;

    // sqrt(re^2 + im^2).
    double module() const;
    // Argument in radians, in (-pi, pi]: the quadrant follows the signs of both parts.
    double phase() const;
    // Principal square root: non-negative real part, imaginary part of the sign of im.
    MTH_COMPLEX sqrt_complex() const;
    MTH_COMPLEX sqr_complex() const;
};
