// Geometric distortion correction of X-ray (image-intensifier) images with a calibration image: a
// photograph of a plate of small metal bullets on a regular square grid.
//
// Use: build the object on the calibration image, run code 1300 (bullet detection), hand the
// bullets to use to SetNbOfBulletsImage and SetBulletsImage (usually the detected ones), run code
// 1301 (sorting into the grid and building the correction tables), then code 1305 on each image
// to correct (set as ImaOut; it is corrected in place). Points are mapped with
// CorrectPixelDistorsion.
//
// Units: bullet positions and image positions are in pixels of the calibration image (x column,
// y row); ideal positions are in mm (grid node index x BulletSpaceX / BulletSpaceY). Table cells
// hold two doubles; an x at or below -500 marks an empty cell (new cells hold -1000).
#pragma once

#include <Pixelmill/ipg_processing.h>

#include <memory>
#include <vector>

class IPG_GRIDCORRECTION : public IPG_ONE_INPUT_ONE_OUTPUT {
  public:
    explicit IPG_GRIDCORRECTION(DCM_STRUCT* image);
    IPG_GRIDCORRECTION(DCM_STRUCT* image, DCM_STRUCT* out);
    IPG_GRIDCORRECTION(const IPG_GRIDCORRECTION&) = delete;
    IPG_GRIDCORRECTION& operator=(const IPG_GRIDCORRECTION&) = delete;
    ~IPG_GRIDCORRECTION() = default;

    // BulletSpaceX = BulletSpaceY = 15 mm, NrOfBulletsMax 5000, NrOfBulletsUsed 40, TableSize 64,
    // NbOfExtrapolations 4. The operation code is not set (0 until SetTools).
    void SetDefaultParameters();

    // 1300 DetectBulletsInImage, 1301 FillCorrectionMatrix, 1305 CorrectImageDistorsion; any
    // other code: false, no message.
    [[nodiscard]] bool Apply();

    int GetNbOfBulletsImage() const { return NbOfBulletsImage; }
    int GetNbOfBulletsUsed() const { return NrOfBulletsUsed; }
    // The detected centres, pairs (x, y); null before a detection. The object keeps ownership.
    const double* GetBulletsFound() const { return BulletsFound.empty() ? nullptr : BulletsFound.data(); }
    void SetBulletSpaceX(double v) { BulletSpaceX = v; }
    void SetBulletSpaceY(double v) { BulletSpaceY = v; }
    void SetNrOfBulletsMax(int v) { NrOfBulletsMax = v; }
    void SetNrOfBulletsUsed(int v) { NrOfBulletsUsed = v; }
    void SetNbOfBulletsImage(int v) { NbOfBulletsImage = v; }
    // Copies the first NbOfBulletsImage pairs into a new list of NrOfBulletsUsed^2 pairs. Refused
    // (false, previous list kept) for a null list, a negative count or more than NrOfBulletsUsed^2
    // bullets.
    [[nodiscard]] bool SetBulletsImage(const double* bullets);
    // The ideal position (mm) of the calibration image's centre, from code 1301.
    double GetCorrectedCenterX() const { return CorrectedCenterX; }
    double GetCorrectedCenterY() const { return CorrectedCenterY; }
    double GetSourceDetectorDistance() const { return SourceDetectorDistance; }

    // --- detection (1300) ---
    // Closing of ImaIn by an n x n kernel (KernelSize of DetectionPixelSize), difference with
    // ImaIn, binarisation at trunc(mean + 1.3 standard deviation) of the difference, then
    // ScanBullets of the binary image. False on an allocation failure or when ScanBullets fails.
    [[nodiscard]] bool DetectBulletsInImage();
    // Pixel size (mm) used by the detection: for an XA image with both pixel sizes strictly in
    // (0.99, 1.01) (no real spacing) the intensifier size / columns, else the column pixel size;
    // 0 gives 0.2.
    double DetectionPixelSize() const;
    // (ceil(1.5 / p) with its lowest bit cleared) + 3, at least 5, at most the odd number just
    // above the larger side of ImaIn (so a nonsense pixel size never asks for a huge kernel).
    int KernelSize(double p) const;
    // Scans the binary image row by row; each 8-connected region of one non-zero value is filled
    // with 1 and measured; a region of 2 to 499 pixels gives a centre (mean x, mean y). More than
    // NrOfBulletsMax centres: "Erreur détection billes" and false (NbOfBulletsImage untouched);
    // otherwise NbOfBulletsImage = the number of centres and true.
    [[nodiscard]] bool ScanBullets(DCM_STRUCT* binary);
    // Fills the connected region of (x, y) whose pixels match value (mode 0 equal, 1 at least,
    // 2 at most) and differ from fill, with fill; 8-connected with connectivity 0, 4-connected
    // otherwise. Adds the x and the y of every filled pixel to sumX, sumY; returns the number of
    // pixels filled (0 when (x, y) does not match), -1 without an image. Any region size.
    int FillImage(DCM_STRUCT* image, int x, int y, int value, int fill, short mode, short connectivity,
                  long long* sumX, long long* sumY);
    // The fill of FillImage from a matching (x, y), done with an explicit work list; depth is
    // left at 0 and count receives the pixels filled.
    void RecursiveFill(DCM_STRUCT* image, int x, int y, int value, int fill, short mode, short connectivity,
                       long long* sumX, long long* sumY, long* depth, long* count);

    // --- correction tables (1301) and correction (1305) ---
    // "Erreur détection" and false without a bullet list; "Erreur tri des billes" and false with
    // fewer than five bullets or when the sorted grid cannot be made; false when a table could
    // not be built; else true with both tables, CorrectedCenterX/Y and SourceDetectorDistance.
    [[nodiscard]] bool FillCorrectionMatrix();
    // For each node (gx, gy) of the N x N grid (N = NrOfBulletsUsed), at gy N + gx, the index of
    // its bullet or -2. The walk starts at bullet centre on node (gx, gy) and goes from bullet to
    // bullet in the four grid directions (10 degrees, 0.7 to 1.3 of the previous distance), in
    // mm (positions x scaleX, scaleY). Empty when the grid cannot be allocated.
    std::vector<short> BulletSort(const double* bullets, long nb, long centre, int gx, int gy, double scaleX,
                                  double scaleY);
    // One step of the walk of BulletSort: depth-first, each direction tried in the order right,
    // down, left, up. Runs with an explicit stack (no recursion limit on large grids).
    void RecursiveBulletSorting(const double* bullets, long nb, long current, int gx, int gy,
                                std::vector<short>& grid, double distance, double angle, double scaleX,
                                double scaleY);
    // Builds both tables from N^2 node records (ideal x, ideal y, measured x, measured y; node
    // (gx, gy) at gx N + gy, all -1000 for a missing node). The ideal positions are scaled by
    // the bullet spacing in place. Percentage of filled cells over both tables, -2 when a table
    // cannot be allocated.
    int CreateCorrectionMatrice(double* pairs);
    // One filling pass of one table (direction 0 direct, 1 inverse); pass p widens each triangle's
    // cell range by 0, 1, 2, 3, 8 cells (passes 0 to 4; later passes 0).
    void InitCorrectionMatriceByListe(const double* pairs, long n, short direction, short pass);
    // Triangle t (0..3) around node (a, b): 0 when its neighbours lie inside the grid, -1 otherwise.
    int SearchTriplet(const double* pairs, long n, long a, long b, short t, short direction,
                      double source[3][2], double destination[3][2]);
    // 0 inside the triangle, 1 to 3 outside, -1 for an invalid or flat triangle.
    static short PointInterpolationRank(const double triangle[3][2], const double* point);
    // uv with point = P0 + v (P1 - P0) + u (P2 - P0); 0, or -1 for an invalid or flat triangle.
    static int PointInterpolationParameters(const double triangle[3][2], const double* point, double* uv);
    // out = Q0 + v (Q1 - Q0) + u (Q2 - Q0); 0, or -1 for an invalid triangle.
    static int PointInterpolationCorrect(const double triangle[3][2], double* out, const double* uv);
    // Mode 1111: image position (pixels) -> ideal position (mm) through the direct table; 1112 the
    // reverse through the inverse table. 0, or -1 for another mode, a missing table, a point whose
    // cell's corners lie outside the table or a cell without valid corners.
    int CorrectPixelDistorsion(const double* in, short mode, double* out) const;
    // Resamples ImaOut in place onto the ideal extent of the direct table (nearest pixel, stored
    // values as they are), its pixel sizes set to extent / size. False without tables, output or
    // extent.
    [[nodiscard]] bool CorrectImageDistorsion();

    // The tables (for inspection): size^2 cells of (x, y), cell (i, j) at size j + i.
    const std::vector<double>& GetDirectTable() const { return DirectTable; }
    const std::vector<double>& GetInverseTable() const { return InverseTable; }

  private:
    int NrOfBulletsMax = 5000;
    int NrOfBulletsUsed = 40;
    int NbOfBulletsImage = 0;
    std::vector<double> BulletsFound;
    std::vector<double> BulletsImage;
    unsigned short TableSize = 64;
    short NbOfExtrapolations = 4;
    double DirectStepX = 0.0, DirectStepY = 0.0;
    unsigned short DirectSize = 0;
    double DirectOriginX = 0.0, DirectOriginY = 0.0;
    std::vector<double> DirectTable;
    double ImageCenterX = 0.0, ImageCenterY = 0.0;
    double InverseStepX = 0.0, InverseStepY = 0.0;
    int InverseSize = 0;
    double InverseOriginX = 0.0, InverseOriginY = 0.0;
    std::vector<double> InverseTable;
    double CorrectedCenterX = 0.0, CorrectedCenterY = 0.0;
    double SourceDetectorDistance = 0.0;
    double BulletSpaceX = 15.0, BulletSpaceY = 15.0;
};
