// 3D vectors of Maths: direction cosines, volume and plane axes, viewer vectors. A vector is a 3D
// coordinate that also caches its length in `norm` (-1 while not computed). Operations that build a
// new vector return it by value.
#pragma once

#include <Maths/mth_point.h>

template <typename T, typename U = T>
class MTH_3DVECT : public MTH_3DCOORD<T, U> {
  public:
    // Cached length of (x, y, z); -1 while not computed. Changing a component directly does not
    // update it.
    T norm;

    MTH_3DVECT() : norm(0) {}
};

class MTH_3D_VECT_DOUBLE : public MTH_3DVECT<double, double> {
  public:
    MTH_3D_VECT_DOUBLE() { norm = -1.0; }
    MTH_3D_VECT_DOUBLE(double nx, double ny, double nz);
    MTH_3D_VECT_DOUBLE(const MTH_3D_VECT_DOUBLE&) = default;  // keeps the cached norm as it is
    // The vector from the origin to p.
    explicit MTH_3D_VECT_DOUBLE(const MTH_3D_DOUBLE& p);
    // The vector from a to b.
    MTH_3D_VECT_DOUBLE(const MTH_3D_DOUBLE& a, const MTH_3D_DOUBLE& b);
    MTH_3D_VECT_DOUBLE& operator=(const MTH_3D_VECT_DOUBLE&) = default;

    // k times this vector, its norm computed; this vector is unchanged.
    MTH_3D_VECT_DOUBLE operator*(double k) const;
    MTH_3D_VECT_DOUBLE operator*(float k) const;
    // Dot product.
    double operator*(const MTH_3D_VECT_DOUBLE& v) const;
    // Cross product this x v, its norm computed.
    MTH_3D_VECT_DOUBLE operator^(const MTH_3D_VECT_DOUBLE& v) const;
    // this - v, its norm computed.
    MTH_3D_VECT_DOUBLE operator-(const MTH_3D_VECT_DOUBLE& v) const;

    // Unit length; a null vector stays null. The norm reads 1 afterwards in every case.
    void Normalise();
};

class MTH_3D_VECT_FLOAT : public MTH_3DVECT<float, float> {
  public:
    MTH_3D_VECT_FLOAT() { norm = -1.0f; }
    MTH_3D_VECT_FLOAT(float nx, float ny, float nz);
    MTH_3D_VECT_FLOAT(const MTH_3D_VECT_FLOAT&) = default;
    explicit MTH_3D_VECT_FLOAT(const MTH_3D_FLOAT& p);
    MTH_3D_VECT_FLOAT(const MTH_3D_FLOAT& a, const MTH_3D_FLOAT& b);
    MTH_3D_VECT_FLOAT& operator=(const MTH_3D_VECT_FLOAT&) = default;

    // Dot product, in double.
    double operator*(const MTH_3D_VECT_FLOAT& v) const;
    MTH_3D_VECT_FLOAT operator^(const MTH_3D_VECT_FLOAT& v) const;

    void Normalise();
};

class MTH_3D_VECT_INTEGER : public MTH_3DVECT<int, int> {
  public:
    MTH_3D_VECT_INTEGER() { norm = -1; }
    MTH_3D_VECT_INTEGER(int nx, int ny, int nz);
    MTH_3D_VECT_INTEGER(const MTH_3D_VECT_INTEGER&) = default;
    explicit MTH_3D_VECT_INTEGER(const MTH_3D_INTEGER& p);
    MTH_3D_VECT_INTEGER(const MTH_3D_INTEGER& a, const MTH_3D_INTEGER& b);
    MTH_3D_VECT_INTEGER& operator=(const MTH_3D_VECT_INTEGER&) = default;

    // Dot product: integer products summed as double.
    double operator*(const MTH_3D_VECT_INTEGER& v) const;
    MTH_3D_VECT_INTEGER operator^(const MTH_3D_VECT_INTEGER& v) const;

    // Integer division by the truncated norm: (3, 4, 0) becomes (0, 0, 0).
    void Normalise();
};
