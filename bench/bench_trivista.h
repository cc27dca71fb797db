// The Trivista benchmarks' shared fixtures: a tessellated sphere of 32-byte vertices with 32-bit
// indices, and one offscreen 1024 x 1024 compatibility-profile context with the renderer initialised.
#pragma once

#include <Trivista/oglrenderer.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrano::bench {

struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
};
static_assert(sizeof(Vertex) == 32);

struct Sphere {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
};

// rings + 1 rings of 1000 points and 2000 x rings triangles.
inline Sphere MakeSphere(int rings) {
    Sphere s;
    const int segments = 1000;
    const double pi = 3.14159265358979323846;
    for (int r = 0; r <= rings; ++r) {
        const double theta = pi * r / rings;
        for (int k = 0; k < segments; ++k) {
            const double phi = 2 * pi * k / segments;
            const float x = float(std::sin(theta) * std::cos(phi)), y = float(std::cos(theta)),
                        z = float(std::sin(theta) * std::sin(phi));
            s.vertices.push_back(
                {0.9f * x, 0.9f * y, 0.9f * z, x, y, z, float(k) / segments, float(r) / rings});
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int k = 0; k < segments; ++k) {
            const uint32_t a = uint32_t(r * segments + k), b = uint32_t(r * segments + (k + 1) % segments);
            const uint32_t c = a + segments, d = b + segments;
            for (uint32_t i : {a, c, b, b, c, d}) s.indices.push_back(i);
        }
    return s;
}

// 501 rings of 1000 points (501 000 vertices) and 1 000 000 triangles.
inline const Sphere& TheSphere() {
    static const Sphere sphere = MakeSphere(500);
    return sphere;
}

// One offscreen context with a 1024 x 1024 framebuffer, current, and the renderer initialised.
struct Offscreen {
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    bool ok = false;
    Offscreen() {
        QSurfaceFormat format;
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        format.setVersion(2, 1);
        format.setDepthBufferSize(24);
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        if (!context.create() || !context.makeCurrent(&surface)) return;
        fbo = std::make_unique<QOpenGLFramebufferObject>(1024, 1024, QOpenGLFramebufferObject::Depth);
        fbo->bind();
        glViewport(0, 0, 1024, 1024);
        V3D_OGL_RENDERER::Instance()->Initialize(1024, 1024);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        ok = true;
    }
};

inline Offscreen* Context() {
    static Offscreen* offscreen = new Offscreen;  // kept for the process: GL objects die with it
    return offscreen->ok ? offscreen : nullptr;
}

}  // namespace kestrano::bench
