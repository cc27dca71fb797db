// The outline font of the OpenGL panel: glyph outlines from QPainterPath, tessellated by GLU and
// extruded into one display list per character, with metrics in em units.
#include <GL/gl.h>
#include <GL/glu.h>
#include <Panelwerk/opengl_panel.h>

#include <QFontMetricsF>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>
#include <array>
#include <deque>

namespace {

// Glyphs are outlined at this pixel size, then scaled to one em.
constexpr double kOutlineSize = 256.0;

using Vertex = std::array<GLdouble, 3>;

// Vertices the tessellator creates where outlines cross; they must live until the list is closed.
std::deque<Vertex>* combined = nullptr;

// TessBegin, TessVertex and TessEnd pass what GLU produces straight on to immediate-mode GL, so a
// display list must be open while a polygon is tessellated; otherwise the triangles would be drawn
// at once instead of being stored.
void APIENTRY TessBegin(GLenum type) {
    glBegin(type);
}
void APIENTRY TessVertex(void* data) {
    glVertex3dv(static_cast<const GLdouble*>(data));
}
void APIENTRY TessEnd() {
    glEnd();
}
// Gives GLU the address of a newly stored vertex for a crossing. A deque fits because push_back
// leaves earlier elements where they are, while a growing vector would move them. The pointer
// combined must be set before a polygon is begun.
void APIENTRY TessCombine(GLdouble coords[3], void* [4], GLfloat[4], void** out) {
    combined->push_back({coords[0], coords[1], coords[2]});
    *out = combined->back().data();
}

// One face of the glyph at depth z, facing +z (front) or -z.
void TessellateFace(GLUtesselator* tess, std::vector<std::vector<Vertex>>& contours, bool windingNonZero,
                    double z, bool front) {
    gluTessProperty(tess, GLU_TESS_WINDING_RULE,
                    windingNonZero ? GLU_TESS_WINDING_NONZERO : GLU_TESS_WINDING_ODD);
    gluTessNormal(tess, 0, 0, front ? 1 : -1);
    glNormal3d(0, 0, front ? 1 : -1);
    gluTessBeginPolygon(tess, nullptr);
    for (auto& contour : contours) {
        gluTessBeginContour(tess);
        for (Vertex& v : contour) {
            // GLU keeps the pointer to v until gluTessEndPolygon, so the contours must not be
            // resized or changed before then. The depth is written into the caller's vertices, and
            // the next face overwrites it.
            v[2] = z;
            gluTessVertex(tess, v.data(), v.data());
        }
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
}

}  // namespace

// Deletes the whole block of lists, so the context that owns them has to be current wherever a
// font record is released.
OpenGLFont3D::~OpenGLFont3D() {
    if (base != 0 && count > 0) glDeleteLists(base, count);
}

void TOpenGLPanel::Create3DFont() {
    // The old lists are freed before new ones are reserved, which also needs the current context.
    // If creation fails, Font3D stays empty and Draw3DText draws nothing.
    Font3D.reset();
    Font3D = Create3DFont(Font3D_Type, Font3D_FirstGylph, Font3D_NumGylph, Font3D_MaxDeviation,
                          Font3D_Extrustion, Font3DFormatCode);
}

std::unique_ptr<OpenGLFont3D> TOpenGLPanel::Create3DFont(const QFont& font, int first, int count,
                                                         float deviation, float extrusion, int format) {
    (void)deviation;  // curves are flattened by Qt at the outline size, finer than any deviation asked
    if (count < 1) return nullptr;
    // glGenLists reserves one contiguous block, so the list of a character is base + (code -
    // first). Draw3DText relies on this.
    const GLuint base = glGenLists(count);
    if (base == 0) return nullptr;
    auto record = std::make_unique<OpenGLFont3D>();
    record->first = first;
    record->count = count;
    record->base = base;
    record->extrusion = extrusion;
    record->metrics.resize(static_cast<size_t>(count));

    QFont outlineFont(font);
    outlineFont.setPixelSize(static_cast<int>(kOutlineSize));
    const QFontMetricsF fontMetrics(outlineFont);
    // Qt's y goes down; one em becomes 1.0 with y upwards.
    const QTransform toEm = QTransform::fromScale(1.0 / kOutlineSize, -1.0 / kOutlineSize);

    GLUtesselator* tess = gluNewTess();
    gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<void(APIENTRY*)()>(&TessBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX, reinterpret_cast<void(APIENTRY*)()>(&TessVertex));
    gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<void(APIENTRY*)()>(&TessEnd));
    gluTessCallback(tess, GLU_TESS_COMBINE, reinterpret_cast<void(APIENTRY*)()>(&TessCombine));

    for (int i = 0; i < count; ++i) {
        const int code = first + i;
        // Code 0 and codes outside 16 bits become a null character with no outline and no advance.
        // Its list is still compiled, so the numbering of the others does not shift.
        const QChar character = (code >= 0 && code <= 0xFFFF) ? QChar(static_cast<char16_t>(code)) : QChar();
        QPainterPath path;
        if (!character.isNull()) path.addText(0, 0, outlineFont, QString(character));
        // For example, the outline point (128, -192) in pixels becomes (0.5, 0.75) in ems.
        const QPainterPath em = toEm.map(path);
        const QRectF box = em.boundingRect();
        GLYPHMETRICSFLOAT& m = record->metrics[static_cast<size_t>(i)];
        m.gmfBlackBoxX = static_cast<float>(box.width());
        m.gmfBlackBoxY = static_cast<float>(box.height());
        m.gmfptGlyphOrigin.x = static_cast<float>(box.left());
        m.gmfptGlyphOrigin.y = static_cast<float>(box.bottom());  // the top, y upwards
        m.gmfCellIncX = character.isNull()
                            ? 0.0f
                            : static_cast<float>(fontMetrics.horizontalAdvance(character) / kOutlineSize);
        m.gmfCellIncY = 0.0f;

        std::vector<std::vector<Vertex>> contours;
        for (const QPolygonF& polygon : em.toSubpathPolygons()) {
            std::vector<Vertex> contour;
            for (int k = 0; k < polygon.size(); ++k) {
                // A closed subpath repeats its first point; the tessellator wants it once.
                if (k == polygon.size() - 1 && polygon.size() > 1 && polygon[k] == polygon[0]) break;
                contour.push_back({polygon[k].x(), polygon[k].y(), 0.0});
            }
            // Fewer than three points enclose no area, so such a contour gives neither a line loop
            // nor a face.
            if (contour.size() >= 3) contours.push_back(std::move(contour));
        }

        // Each character has its own store for crossings. It outlives both faces, and combined is
        // cleared after glEndList so that it never points to a destroyed deque.
        std::deque<Vertex> crossings;
        combined = &crossings;
        glNewList(base + static_cast<GLuint>(i), GL_COMPILE);
        if (format == 0) {
            for (const auto& contour : contours) {
                glBegin(GL_LINE_LOOP);
                for (const Vertex& v : contour) glVertex3d(v[0], v[1], 0.0);
                glEnd();
            }
        } else if (!contours.empty()) {
            const bool nonZero = path.fillRule() == Qt::WindingFill;
            TessellateFace(tess, contours, nonZero, 0.0, true);
            if (extrusion != 0.0f) {
                // The back face reuses the same contours at the other depth. The side walls below
                // take only x and y from them, so the z left behind here does not matter.
                TessellateFace(tess, contours, nonZero, -extrusion, false);
                for (const auto& contour : contours) {
                    glBegin(GL_QUAD_STRIP);
                    // The loop runs one step past the last point to close the wall: a contour of 4
                    // points emits 5 pairs, which make 4 quads.
                    for (size_t k = 0; k <= contour.size(); ++k) {
                        const Vertex& v = contour[k % contour.size()];
                        const Vertex& next = contour[(k + 1) % contour.size()];
                        // The edge vector (dx, dy) is turned by a right angle to (dy, -dx); an
                        // edge from (0, 0) to (1, 0) gets the normal (0, -1).
                        glNormal3d(next[1] - v[1], -(next[0] - v[0]), 0.0);
                        glVertex3d(v[0], v[1], 0.0);
                        glVertex3d(v[0], v[1], -extrusion);
                    }
                    glEnd();
                }
            }
        }
        // Moving the matrix inside the list places the next character after this one. It is done
        // for characters without an outline too, so a space still advances.
        glTranslatef(m.gmfCellIncX, m.gmfCellIncY, 0.0f);
        glEndList();
        combined = nullptr;
    }
    gluDeleteTess(tess);
    return record;
}

void TOpenGLPanel::Draw3DText(const std::string& text) {
    Draw3DText(Font3D.get(), text);
}

// One character outside the font's range suppresses the whole text. After drawing, the current
// matrix stays moved by the sum of the advances, so a caller that needs the old position must save
// the matrix.
void TOpenGLPanel::Draw3DText(const OpenGLFont3D* font, const std::string& text) {
    if (font == nullptr || text.empty() || !InFontRange(font->first, font->count, text)) return;
    GLint frontFace = GL_CCW;
    glGetIntegerv(GL_FRONT_FACE, &frontFace);
    glPushAttrib(GL_LIST_BIT);
    // The subtraction may wrap below zero, and adding the character code brings it back: with base
    // 1 and first 32, code 65 selects list 34, which is base + 33.
    glListBase(font->base - static_cast<GLuint>(font->first));
    glCallLists(static_cast<GLsizei>(text.size()), GL_UNSIGNED_BYTE, text.data());
    glPopAttrib();
    glFrontFace(static_cast<GLenum>(frontFace));
}

void TOpenGLPanel::Get3DTextSize(const std::string& text, double* size) const {
    Get3DTextSize(Font3D.get(), text, size);
}

void TOpenGLPanel::Get3DTextSize(const OpenGLFont3D* font, const std::string& text, double* size) {
    if (font == nullptr || size == nullptr || text.empty()) return;
    size[0] = 0;
    size[1] = 0;
    size[2] = font->extrusion;
    for (size_t i = 0; i < text.size(); ++i) {
        const int index = static_cast<unsigned char>(text[i]) - font->first;
        if (index < 0 || index >= font->count || static_cast<size_t>(index) >= font->metrics.size()) {
            size[0] = size[1] = size[2] = 0;
            return;
        }
        const GLYPHMETRICSFLOAT& m = font->metrics[static_cast<size_t>(index)];
        if (i + 1 < text.size()) {
            size[0] += m.gmfCellIncX;
            size[1] += m.gmfCellIncY;
        } else {
            size[0] += m.gmfBlackBoxX;
            size[1] += m.gmfBlackBoxY;
        }
    }
}
