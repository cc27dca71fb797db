// The 2D viewer's drawing of one drawn object: its outline by line type and dash pattern, and the
// glyph of each control point (bitmaps centred on the point).
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <GL/gl.h>
#include <Panelwerk/viewer2d.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Glyph {
    int width, height;
    float originX, originY;
    std::vector<unsigned char> bytes;  // rows from the bottom up, each padded to whole bytes
};

std::vector<unsigned char> Bytes(const char* hex) {
    std::vector<unsigned char> out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (const char* p = hex; p[0] != 0 && p[1] != 0; p += 2) {
        out.push_back(static_cast<unsigned char>(nibble(p[0]) << 4 | nibble(p[1])));
    }
    return out;
}

// Index by glyph (0 cross, 1 point, 2 circle, 3 square, 4 triangle) and size code 0..3.
const std::array<std::array<Glyph, 4>, 5>& Glyphs() {
    static const std::array<std::array<Glyph, 4>, 5> glyphs = {{
        {{{3, 3, 1.5f, 1.5f, Bytes("40e040")},
          {5, 5, 2.5f, 2.5f, Bytes("2020f82020")},
          {11, 11, 5.5f, 5.5f, Bytes("04000400040004000400ffe004000400040004000400")},
          {15, 15, 7.5f, 7.5f, Bytes("0100010001000100010001000100fffe0100010001000100010001000100")}}},
        {{{3, 3, 1.5f, 1.5f, Bytes("e0e0e0")},
          {5, 5, 2.5f, 2.5f, Bytes("70f8f8f870")},
          {10, 10, 5, 5, Bytes("1e003f007f80ffc0ffc0ffc0ffc07f803f001e00")},
          {16, 16, 8, 8, Bytes("03c00ff01ff83ffc7ffe7ffeffffffffffffffff7ffe7ffe3ffc1ff80ff003c0")}}},
        {{{3, 3, 1.5f, 1.5f, Bytes("40a040")},
          {5, 5, 2.5f, 2.5f, Bytes("7088888870")},
          {10, 10, 5, 5, Bytes("1e00210040808040804080408040408021001e00")},
          {16, 16, 8, 8, Bytes("03c00c301008200440024002800180018001800140024002200410080c3003c0")}}},
        {{{3, 3, 1.5f, 1.5f, Bytes("e0a0e0")},
          {5, 5, 2.5f, 2.5f, Bytes("f8888888f8")},
          {10, 10, 5, 5, Bytes("ffc080408040804080408040804080408040ffc0")},
          {16, 16, 8, 8, Bytes("ffff80018001800180018001800180018001800180018001800180018001ffff")}}},
        // The largest triangle widens by one pixel each side every two rows, as the 10 x 10 one.
        {{{3, 3, 1.5f, 1.5f, Bytes("4040e0")},
          {6, 5, 3, 2.5f, Bytes("30484884fc")},
          {10, 10, 5, 5, Bytes("0c0012001200210021002100408040808040ffc0")},
          {16, 16, 8, 8,
           Bytes("01800240024004200420081008101008100820042004400240028001"
                 "8001ffff")}}},
    }};
    return glyphs;
}

}  // namespace

const std::vector<unsigned char>& TViewer2D::GlyphBitmap(int glyph, int size, int& width, int& height) {
    const Glyph& g =
        Glyphs()[static_cast<size_t>(glyph)][static_cast<size_t>(size < 0 || size > 3 ? 1 : size)];
    width = g.width;
    height = g.height;
    return g.bytes;
}

void TViewer2D::DrawGlyph(int glyph, int size, float x, float y, IMA_RGBA colour) {
    glyphPoints.assign(1, MTH_2D_DOUBLE(x, y));
    DrawGlyphs(glyph, size, glyphPoints, colour);
}

void TViewer2D::DrawGlyphs(int glyph, int size, const std::vector<MTH_2D_DOUBLE>& points, IMA_RGBA colour) {
    // One glBitmap per point costs a flush of the driver's bitmap cache each (a 200-point outline
    // took milliseconds); each glyph is instead a texture made once, and every point one quad of it.
    if (points.empty()) return;
    const int code = size < 0 || size > 3 ? 1 : size;
    const Glyph& g = Glyphs()[static_cast<size_t>(glyph)][static_cast<size_t>(code)];
    TakeTextureContext();
    unsigned int& texture = glyphTextures[glyph][code];
    if (texture == 0) {
        // Set bits opaque, the rest clear; rows stay bottom-up as texture rows do.
        std::vector<unsigned char> alpha(static_cast<size_t>(g.width * g.height));
        const int stride = (g.width + 7) / 8;
        for (int row = 0; row < g.height; ++row)
            for (int col = 0; col < g.width; ++col)
                alpha[static_cast<size_t>(row * g.width + col)] =
                    (g.bytes[static_cast<size_t>(row * stride + col / 8)] & (0x80 >> (col % 8))) != 0 ? 255
                                                                                                      : 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, g.width, g.height, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                     alpha.data());
    }
    // Where glRasterPos puts each point: the current transforms, then the viewport.
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    double m[16];  // projection x model, column-major
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += projection[k * 4 + r] * model[c * 4 + k];
            m[c * 4 + r] = sum;
        }

    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(viewport[0], viewport[0] + viewport[2], viewport[1], viewport[1] + viewport[3], -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Unset bits leave the pixel alone, as a bitmap's clear bits do.
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    auto byte = [colour](int k) {
        return static_cast<float>((static_cast<uint32_t>(colour) >> (8 * k)) & 0xFF) / 255.0f;
    };
    glColor4f(byte(0), byte(1), byte(2), byte(3));
    glBegin(GL_QUADS);
    for (const MTH_2D_DOUBLE& p : points) {
        float vx = 0, vy = 0;
        GetViewer2DFromImageCoordinates(static_cast<float>(p.x), static_cast<float>(p.y), vx, vy);
        const double in[4] = {vx, vy, 0, 1};
        double clip[4];
        for (int r = 0; r < 4; ++r)
            clip[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * in[3];
        // A raster position outside the view volume is invalid: glBitmap draws nothing there.
        const double w = clip[3];
        if (!(w > 0) || std::fabs(clip[0]) > w || std::fabs(clip[1]) > w || std::fabs(clip[2]) > w) continue;
        const double wx = viewport[0] + (clip[0] / w + 1) * 0.5 * viewport[2];
        const double wy = viewport[1] + (clip[1] / w + 1) * 0.5 * viewport[3];
        // glBitmap's lower left pixel, with the same small bias towards the next pixel.
        const float x0 = std::floor(static_cast<float>(wx) + 0.0001f - g.originX);
        const float y0 = std::floor(static_cast<float>(wy) + 0.0001f - g.originY);
        const float x1 = x0 + static_cast<float>(g.width), y1 = y0 + static_cast<float>(g.height);
        glTexCoord2f(0, 0);
        glVertex2f(x0, y0);
        glTexCoord2f(1, 0);
        glVertex2f(x1, y0);
        glTexCoord2f(1, 1);
        glVertex2f(x1, y1);
        glTexCoord2f(0, 1);
        glVertex2f(x0, y1);
    }
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
}

void TViewer2D::DrawPrimBMPCross(int size, float x, float y, IMA_RGBA colour) {
    DrawGlyph(0, size, x, y, colour);
}
void TViewer2D::DrawPrimBMPPoint(int size, float x, float y, IMA_RGBA colour) {
    DrawGlyph(1, size, x, y, colour);
}
void TViewer2D::DrawPrimBMPCircle(int size, float x, float y, IMA_RGBA colour) {
    DrawGlyph(2, size, x, y, colour);
}
void TViewer2D::DrawPrimBMPSquare(int size, float x, float y, IMA_RGBA colour) {
    glLineWidth(2);
    DrawGlyph(3, size, x, y, colour);
}
void TViewer2D::DrawPrimBMPTriangle(int size, float x, float y, IMA_RGBA colour) {
    DrawGlyph(4, size, x, y, colour);
}

void TViewer2D::DisplayObject(OBJ_OBJECT* object) {
    if (object == nullptr) return;
    if (QOR_Mode == single ? CurrentImage == nullptr
                           : ImageEntries.empty() || ImageEntries.front().image == nullptr) {
        return;
    }
    switch (object->lineStyle) {
        case 0:
            glLineStipple(1, 0x0101);
            glEnable(GL_LINE_STIPPLE);
            break;
        case 1:
            glLineStipple(1, 0x00FF);
            glEnable(GL_LINE_STIPPLE);
            break;
        case 2:
            glLineStipple(1, 0x1C47);
            glEnable(GL_LINE_STIPPLE);
            break;
        default: glDisable(GL_LINE_STIPPLE); break;
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(object->lineWidth);
    glColor4f(object->lineColor[0] / 255.0f, object->lineColor[1] / 255.0f, object->lineColor[2] / 255.0f,
              object->lineColor[3] / 255.0f);
    auto vertex = [this](double x, double y) {
        float vx = 0, vy = 0;
        GetViewer2DFromImageCoordinates(static_cast<float>(x), static_cast<float>(y), vx, vy);
        glVertex3f(vx, vy, 0);
    };
    auto points = [&](GLenum primitive) {
        glBegin(primitive);
        object->First();
        for (int32_t i = 0; i < object->GetCount(); ++i, object->Next()) {
            const OBJ_ELEMENT* p = object->GetCurrent();
            vertex(p->x, p->y);
        }
        glEnd();
    };
    auto curve = [&](GLenum primitive, float step, bool dropLast) {
        object->GetBezierCoord(step, curveSamples);
        if (dropLast && !curveSamples.empty()) curveSamples.pop_back();
        glBegin(primitive);
        for (const MTH_2D_DOUBLE& s : curveSamples) vertex(s.x, s.y);
        glEnd();
    };
    const bool dragging = ZoomDrag == 1 || MouseMode == 1 || MouseMode == 2 || MouseMode == 3;
    switch (object->lineType) {
        case 0: points(GL_LINE_LOOP); break;
        case 1:
            if (object->GetCount() >= 2) curve(GL_LINE_LOOP, dragging ? 2.0f : 0.5f, false);
            break;
        case 2: points(GL_LINE_STRIP); break;
        case 3:
            if (object->GetCount() >= 2) curve(GL_LINE_STRIP, 0.1f, true);
            break;
        case 4: {
            // Pairs 1-2, 3-4...; an odd last point has no partner.
            glBegin(GL_LINES);
            object->First();
            const int32_t n = object->GetCount() / 2 * 2;
            for (int32_t i = 0; i < n; ++i, object->Next()) {
                const OBJ_ELEMENT* p = object->GetCurrent();
                vertex(p->x, p->y);
            }
            glEnd();
            break;
        }
        default: break;
    }
    glDisable(GL_LINE_STIPPLE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const IMA_RGBA colour = object->GetElementColor();
    const int size = object->elementSize;
    if (object->elementType >= 0 && object->elementType <= 4) {
        // The tables index glyphs cross, point, circle, square, triangle as the element types do.
        if (object->elementType == 3) glLineWidth(2);
        glyphPoints.clear();
        object->First();
        for (int32_t i = 0; i < object->GetCount(); ++i, object->Next()) {
            const OBJ_ELEMENT* p = object->GetCurrent();
            glyphPoints.emplace_back(p->x, p->y);
        }
        DrawGlyphs(object->elementType, size, glyphPoints, colour);
    }
    if (object->lineType == 5) {
        // Text objects (the measurement labels among them) are the tools' answers: drawn with the
        // panel's face even when the owner did not ask for its 2D font. 2D text is painted over the
        // picture, so such a font needs no GL resource.
        std::unique_ptr<OpenGLFont2D> own;
        const OpenGLFont2D* font = GetFont2D();
        if (font == nullptr) {
            own = Create2DFont(Font2D_Type, Font2D_FirstGylph, Font2D_NumGylph);
            font = own.get();
        }
        object->First();
        for (int32_t i = 0; i < object->GetCount(); ++i, object->Next()) {
            const OBJ_ELEMENT* p = object->GetCurrent();
            float vx = 0, vy = 0;
            GetViewer2DFromImageCoordinates(p->x, p->y, vx, vy);
            glRasterPos3f(vx, vy, 0);
            // The base line a few pixels above and right of the point, so that a label set on a
            // line's end (the distance's length) does not sink its digits into the line.
            glBitmap(0, 0, 0, 0, 3, 4, nullptr);
            Draw2DText(font, object->GetName());
        }
    }
    glDisable(GL_BLEND);
}
