// The OpenGL panel: a widget that owns one OpenGL context (compatibility profile, so immediate mode,
// display lists and 2D textures work) and lends it to a drawing routine. The 2D viewer, the point
// viewer and the 3D viewer derive from it. The panel draws nothing itself: everything on screen
// comes from the routine hooked to OnGLPaint.
//
// Conventions:
// - Pixel-format settings (PFDFlags, colour and depth bits, stereo) map onto the widget's
//   QSurfaceFormat; like every font setting they take effect when the context is created.
// - Hooks: OnGLCreateParams (before the window exists), OnGLInit (once, context current, the enabled
//   fonts built first), OnGLPaint (every paint, context current), OnGLResize (after every resize,
//   context current). Calls outside these brackets go through MakeOpenGLPanelCurrent /
//   MakeOpenGLPanelNotCurrent.
// - 2D text is drawn with QPainter over the GL picture once the paint routine has returned, at the
//   raster position and in the raster colour current when Draw2DText was called. 3D text is an
//   outline font: one display list per glyph, metrics in em units.
// - Failures are shown through Std_MessageDialog (kind information, caption "Information") and the
//   operation ends; nothing is thrown.
// - Not available here: palettes and colour-index formats (an RGBA format is always used),
//   changing the screen's depth (SetDisplayBPP returns false) and masking the FPU's exceptions
//   (they are masked by default on Linux).
#pragma once

#include <QFont>
#include <QImage>
#include <QOpenGLWidget>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QPrinter;

// Outline metrics of one glyph in em units: black box, its upper-left corner from the glyph's
// origin (y upwards) and the pen advance.
struct GLYPHMETRICSFLOAT {
    float gmfBlackBoxX = 0;
    float gmfBlackBoxY = 0;
    struct {
        float x = 0;
        float y = 0;
    } gmfptGlyphOrigin;
    float gmfCellIncX = 0;
    float gmfCellIncY = 0;
};

// The 2D font: characters first .. first + count - 1 drawn with the face by QPainter.
struct OpenGLFont2D {
    int first = 0;
    int count = 0;
    uint32_t base = 0;  // no display lists: the text is painted, not listed
    QFont font;
};

// The outline font: display list base + c - first draws character c and advances by its cell.
struct OpenGLFont3D {
    OpenGLFont3D() = default;
    OpenGLFont3D(const OpenGLFont3D&) = delete;
    OpenGLFont3D& operator=(const OpenGLFont3D&) = delete;
    ~OpenGLFont3D();  // deletes the display lists (needs the context current)
    int first = 0;
    int count = 0;
    uint32_t base = 0;
    float extrusion = 0;
    std::vector<GLYPHMETRICSFLOAT> metrics;
};

// A bitmap read for a texture: rows bottom first, red, green, blue (and alpha 255) per pixel.
struct BMPTexture {
    int components = 0;  // 3 or 4
    int width = 0;
    int height = 0;
    uint32_t format = 0;  // GL_RGB or GL_RGBA
    uint32_t type = 0;    // GL_UNSIGNED_BYTE
    std::unique_ptr<unsigned char[]> data;
};

// Where a picture goes on the printed page, in printer pixels.
struct TOpenGLPrintArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class TOpenGLPanel : public QOpenGLWidget {
    Q_OBJECT
  public:
    // Requested pixel-format flags, one bit per member.
    enum TPFDFlag : uint16_t {
        f_PFD_DRAW_TO_WINDOW = 1 << 0,
        f_PFD_DRAW_TO_BITMAP = 1 << 1,
        f_PFD_SUPPORT_GDI = 1 << 2,
        f_PFD_SUPPORT_OPENGL = 1 << 3,
        f_PFD_GENERIC_ACCELERATED = 1 << 4,
        f_PFD_GENERIC_FORMAT = 1 << 5,
        f_PFD_NEED_PALETTE = 1 << 6,
        f_PFD_NEED_SYSTEM_PALETTE = 1 << 7,
        f_PFD_DOUBLEBUFFER = 1 << 8,
        f_PFD_STEREO = 1 << 9,
        f_PFD_SWAP_LAYER_BUFFERS = 1 << 10,
    };
    Q_DECLARE_FLAGS(TPFDFlags, TPFDFlag)
    Q_FLAG(TPFDFlags)
    enum TPFDPixelTypes { f_PFD_TYPE_RGBA = 0, f_PFD_TYPE_COLORINDEX = 1 };
    Q_ENUM(TPFDPixelTypes)
    enum TOpenGLSwapBuffers { Auto = 0, Manual = 1 };
    Q_ENUM(TOpenGLSwapBuffers)
    enum TOpenGLPrintScale { pglNone = 0, pglPrintToFit = 1, pglProportional = 2 };
    Q_ENUM(TOpenGLPrintScale)
    enum TFont3DFormat { f_WGL_FONT_LINES = 0, f_WGL_FONT_POLYGONS = 1 };
    Q_ENUM(TFont3DFormat)

    Q_PROPERTY(TPFDFlags PFDFlags READ GetPFDFlags WRITE SetPFDFlags)
    Q_PROPERTY(TPFDPixelTypes PixelType READ GetPFDPixelType WRITE SetPFDPixelType)
    Q_PROPERTY(int cColorBits READ GetPFDNumColorBits WRITE SetPFDNumColorBits)
    Q_PROPERTY(int cDepthBits READ GetPFDNumDepthBits WRITE SetPFDNumDepthBits)
    Q_PROPERTY(TOpenGLSwapBuffers GLSwapBuffers MEMBER GLSwapBuffers)
    Q_PROPERTY(TOpenGLPrintScale PrintScale READ GetOpenGLPrintScale WRITE SetOpenGLPrintScale)
    Q_PROPERTY(int PixelsPerInch READ GetOpenGLPixelsPerInch WRITE SetOpenGLPixelsPerInch)
    Q_PROPERTY(bool Font3D_Enabled MEMBER Font3D_Enabled)
    Q_PROPERTY(QFont Font3D_Type READ GetFont3DType WRITE SetFont3DType)
    Q_PROPERTY(int Font3D_FirstGylph MEMBER Font3D_FirstGylph)
    Q_PROPERTY(int Font3D_NumGylph MEMBER Font3D_NumGylph)
    // Forms store real numbers as doubles (a float property is not read back by QUiLoader).
    Q_PROPERTY(double Font3D_MaxDeviation READ GetFont3DMaxDeviation WRITE setFont3D_MaxDeviation)
    Q_PROPERTY(double Font3D_Extrustion READ GetFont3DExtrustion WRITE setFont3D_Extrustion)
    Q_PROPERTY(TFont3DFormat Font3D_Format READ GetFont3DFormat WRITE SetFont3DFormat)
    Q_PROPERTY(bool Font2D_Enabled MEMBER Font2D_Enabled)
    Q_PROPERTY(QFont Font2D_Type READ GetFont WRITE SetFont)
    Q_PROPERTY(int Font2D_FirstGylph MEMBER Font2D_FirstGylph)
    Q_PROPERTY(int Font2D_NumGylph MEMBER Font2D_NumGylph)

  public:
    using TNotifyEvent = std::function<void(QObject* sender)>;

    explicit TOpenGLPanel(QWidget* owner = nullptr);
    ~TOpenGLPanel() override;

    // The default text faces: "Arial", 9 pixels high, bold.
    static QFont DefaultFont();
    // The point size of a face given in pixels (72 / 96 of it, rounded), else its point size.
    static int FontPointSize(const QFont& font);

    // --- settings ---
    TPFDFlags GetPFDFlags() const { return PFDFlags; }
    // Exactly one of f_PFD_SUPPORT_GDI and f_PFD_DOUBLEBUFFER stays: with both, the one newly added
    // wins; with neither, the one the current set does not hold is added.
    void SetPFDFlags(TPFDFlags value);
    TPFDPixelTypes GetPFDPixelType() const { return PixelType; }
    void SetPFDPixelType(TPFDPixelTypes value);
    int GetPFDNumColorBits() const { return cColorBits; }
    void SetPFDNumColorBits(int value);
    int GetPFDNumDepthBits() const { return cDepthBits; }
    void SetPFDNumDepthBits(int value);
    TOpenGLPrintScale GetOpenGLPrintScale() const { return PrintScale; }
    void SetOpenGLPrintScale(TOpenGLPrintScale value) { PrintScale = value; }
    int GetOpenGLPixelsPerInch() const { return PixelsPerInch; }
    void SetOpenGLPixelsPerInch(int value) { PixelsPerInch = value; }
    QFont GetFont3DType() const { return Font3D_Type; }
    void SetFont3DType(const QFont& font) { Font3D_Type = font; }
    TFont3DFormat GetFont3DFormat() const { return Font3D_Format; }
    void SetFont3DFormat(TFont3DFormat value);
    QFont GetFont() const { return Font2D_Type; }
    void SetFont(const QFont& font) { Font2D_Type = font; }
    // The published settings under the names a form compiled by uic calls.
    void setPFDFlags(TPFDFlags value) { SetPFDFlags(value); }
    void setPixelType(TPFDPixelTypes value) { SetPFDPixelType(value); }
    void setCColorBits(int value) { SetPFDNumColorBits(value); }
    void setCDepthBits(int value) { SetPFDNumDepthBits(value); }
    void setGLSwapBuffers(TOpenGLSwapBuffers value) { GLSwapBuffers = value; }
    void setPrintScale(TOpenGLPrintScale value) { SetOpenGLPrintScale(value); }
    void setPixelsPerInch(int value) { SetOpenGLPixelsPerInch(value); }
    void setFont3D_Enabled(bool on) { Font3D_Enabled = on; }
    void setFont3D_Type(const QFont& font) { SetFont3DType(font); }
    void setFont3D_FirstGylph(int value) { Font3D_FirstGylph = value; }
    void setFont3D_NumGylph(int value) { Font3D_NumGylph = value; }
    double GetFont3DMaxDeviation() const { return Font3D_MaxDeviation; }
    void setFont3D_MaxDeviation(double value) { Font3D_MaxDeviation = static_cast<float>(value); }
    double GetFont3DExtrustion() const { return Font3D_Extrustion; }
    void setFont3D_Extrustion(double value) { Font3D_Extrustion = static_cast<float>(value); }
    void setFont3D_Format(TFont3DFormat value) { SetFont3DFormat(value); }
    void setFont2D_Enabled(bool on) { Font2D_Enabled = on; }
    void setFont2D_Type(const QFont& font) { SetFont(font); }
    void setFont2D_FirstGylph(int value) { Font2D_FirstGylph = value; }
    void setFont2D_NumGylph(int value) { Font2D_NumGylph = value; }
    // The surface format the settings ask for (RGBA, no alpha planes, compatibility profile).
    QSurfaceFormat RequestedFormat() const;
    // The requested format had double buffering (known once the context exists).
    bool IsDoubleBuffered() const { return GLDoubleBuffered; }

    // --- context ---
    // Makes the panel's context current when it exists; "wglMakeCurrent:" and a code otherwise.
    void MakeOpenGLPanelCurrent();
    // No context current afterwards.
    void MakeOpenGLPanelNotCurrent();
    // Asks for the picture to be presented again when double-buffered; nothing otherwise.
    void SwapBuffers();
    // Contexts of panels in one window share their lists and textures; true when both contexts
    // exist and share.
    bool PanelShareLists(TOpenGLPanel* other);

    // --- fonts ---
    void Create3DFont();
    void Create2DFont();
    // Null for a count below 1; the 3D form needs the context current.
    [[nodiscard]] std::unique_ptr<OpenGLFont3D> Create3DFont(const QFont& font, int first, int count,
                                                             float deviation, float extrusion, int format);
    [[nodiscard]] std::unique_ptr<OpenGLFont2D> Create2DFont(const QFont& font, int first, int count);
    const OpenGLFont2D* GetFont2D() const { return Font2D.get(); }
    const OpenGLFont3D* GetFont3D() const { return Font3D.get(); }
    // Draws the text at the current raster position in the raster colour, once the paint's GL
    // drawing is done. Nothing without a font, for an empty text, for a text holding a character
    // outside first .. first + count - 1, outside a paint or with the raster position invalid.
    void Draw2DText(const std::string& text);
    void Draw2DText(const OpenGLFont2D* font, const std::string& text);
    // Calls the glyph lists of the text (same range rule), front-face winding kept.
    void Draw3DText(const std::string& text);
    void Draw3DText(const OpenGLFont3D* font, const std::string& text);
    // size = width, height, depth in em units: the cell advances of every character but the last,
    // plus the last one's black box; depth the extrusion. Nothing written for a null font or size
    // or an empty text; all three 0 for a character outside the font.
    void Get3DTextSize(const std::string& text, double* size) const;
    static void Get3DTextSize(const OpenGLFont3D* font, const std::string& text, double* size);

    // --- pictures ---
    // Null when the file is not a readable BMP.
    [[nodiscard]] static std::unique_ptr<BMPTexture> LoadBMPTexture(const std::string& path, bool alpha);
    // The name is one whole word of the current context's extension string.
    bool QueryOpenGLExtention(const std::string& name);
    int GetDisplayBPP() const;
    // Screen modes are the desktop's business: always false.
    bool SetDisplayBPP(int bits);
    // The picture as the panel shows it, painted at once.
    QImage CreateImage();
    // BMP, written beside the target and renamed over it when complete; false on failure.
    [[nodiscard]] bool SaveOpenGLPanelToFile(const std::string& path);
    // Prints the picture on its own page of the printer (the default printer for null), placed
    // by PrintScale; false when nothing could be printed.
    [[nodiscard]] bool PrintOpenGLPanel(QPrinter* printer = nullptr);
    // Prints the picture into a document the caller has begun on a printer, at (trunc x, trunc y)
    // with the proportional extent.
    void Print(QPainter& document, const QImage& bitmap, float x, float y);
    // Margins (0.18 inch) and extent of a picture on a page, all in printer pixels. pglNone keeps
    // the bitmap's pixels, pglProportional scales by printer dpi / pixelsPerInch (a value below 1
    // is first reset to 96, in place), pglPrintToFit scales the picture to the largest size
    // that fits inside the margins, proportions kept.
    static TOpenGLPrintArea PrintArea(TOpenGLPrintScale scale, int bitmapWidth, int bitmapHeight,
                                      int pageWidth, int pageHeight, int dpiX, int dpiY, int& pixelsPerInch);

    // --- hooks ---
    TNotifyEvent OnGLPaint;
    TNotifyEvent OnGLResize;
    TNotifyEvent OnGLInit;
    TNotifyEvent OnGLCreateParams;

  protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;
    void paintEvent(QPaintEvent* event) override;
    // Calls OnGLCreateParams once, before the context is made (at polish time).
    bool event(QEvent* event) override;
    // Shows "<call>:<code>" with caption "Information".
    static void ReportFailure(const char* call, int code);

    TPFDFlags PFDFlags = TPFDFlags(f_PFD_DRAW_TO_WINDOW | f_PFD_SUPPORT_OPENGL | f_PFD_DOUBLEBUFFER);
    bool GLDoubleBuffered = false;
    TPFDPixelTypes PixelType = f_PFD_TYPE_RGBA;
    uint8_t PixelTypeCode = 0;
    int cColorBits = 32;
    int cDepthBits = 24;
    TOpenGLSwapBuffers GLSwapBuffers = Auto;
    TOpenGLPrintScale PrintScale = pglProportional;
    int PixelsPerInch = 96;
    bool Font3D_Enabled = false;
    QFont Font3D_Type;
    int Font3D_FirstGylph = 32;
    int Font3D_NumGylph = 96;
    float Font3D_MaxDeviation = 0.0f;
    float Font3D_Extrustion = 0.1f;
    TFont3DFormat Font3D_Format = f_WGL_FONT_POLYGONS;
    int Font3DFormatCode = 1;
    std::unique_ptr<OpenGLFont3D> Font3D;
    bool Font2D_Enabled = false;
    QFont Font2D_Type;
    int Font2D_FirstGylph = 32;
    int Font2D_NumGylph = 96;
    std::unique_ptr<OpenGLFont2D> Font2D;

  private:
    struct PendingText {
        float x, y;  // framebuffer pixels, y upwards
        float r, g, b, a;
        QString text;
        QFont font;
    };
    // Every byte of the text lies in first .. first + count - 1.
    static bool InFontRange(int first, int count, const std::string& text);
    void ApplyFormat();
    void DestroyGLContext();
    void DrawPendingTexts();

    std::vector<PendingText> pendingTexts;
    QMetaObject::Connection contextGoing;  // the fonts' clean-up when Qt destroys the context
    bool painting = false;
    bool createParamsDone = false;
    bool failureReported = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TOpenGLPanel::TPFDFlags)
