// The evidential segmentation session: classifies the voxels of a volume of interest (VOI) into
// classes from several co-registered image series at once. Every VOI voxel is one sample whose
// feature k is its pixel in series k; the evidential c-means classifier (VPG_EVIDENTIAL_SEGMENTATION)
// gives every sample a mass per focal set of classes, from which the session builds belief maps
// (one image series per focal set) and a pignistic decision image per slice, and writes them out.
//
// Conventions:
// - A series is a std::vector<DCM_STRUCT*>, one image per slice in slice order. Series held by the
//   session (ImageSeries), its belief maps and decision images are owned by it and lent by pointer.
// - All series are read slice by slice with the same slice, row and column as the reference series
//   (LoadAndAdjustImageSeries resamples a series onto it).
// - Every index the operations take (reference, VOI, Ktrans, atlas series, the slice range) is
//   checked first: outside the series, or a series with fewer images than the reference, gives
//   false with nothing changed.
// - Progress windows and messages go through the standard dialogs; success is the return value.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Session/ses_image_series.h>
#include <Volume/vol_index.h>
#include <Voxelmill/vpg_evidential_segmentation.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using EVIDENTIAL_SERIES = SES_SERIES;
// The local date and time of the picture exports' folder names.
using EVIDENTIAL_CLOCK = std::function<std::tm()>;

class EVIDENTIAL_SEGMENTATION_SESSION {
  public:
    EVIDENTIAL_SEGMENTATION_SESSION();
    ~EVIDENTIAL_SEGMENTATION_SESSION();
    EVIDENTIAL_SEGMENTATION_SESSION(const EVIDENTIAL_SEGMENTATION_SESSION&) = delete;
    EVIDENTIAL_SEGMENTATION_SESSION& operator=(const EVIDENTIAL_SEGMENTATION_SESSION&) = delete;

    // ---- parameters ----
    void SetClassNumber(int n) {
        if (n > 0) ClassNumber = n;
    }  // 0 or less ignored
    int GetClassNumber() const { return ClassNumber; }
    void ChoixNombreClasse(int n) { ClassNumber = n; }  // no check
    void SetFirstSlice(int v) { FirstSlice = v; }
    int GetFirstSlice() const { return FirstSlice; }
    void SetLastSlice(int v) { LastSlice = v; }
    int GetLastSlice() const { return LastSlice; }
    void SetDimensvionNumber(int v) { DimensionNumber = v; }
    int GetDimensionNumber() const { return DimensionNumber; }
    void SetMaxIterationNumber(int v) { MaxIterationNumber = v; }
    int GetMaxIterationNumber() const { return MaxIterationNumber; }
    void SetReferenceSeriesIndex(int v) { ReferenceSeriesIndex = v; }
    int GetReferenceSeriesIndex() const { return ReferenceSeriesIndex; }
    // Stored and true only for 0 <= v < number of belief maps.
    [[nodiscard]] bool SetCurrentBeliefMapIndex(int v);
    int GetCurrentBeliefMapIndex() const { return CurrentBeliefMapIndex; }
    void SetVOIMode(int v) { VOIMode = v; }
    int GetVOIMode() const { return VOIMode; }
    void SetVOISeriesIndex(int v) { VOISeriesIndex = v; }
    int GetVOISeriesIndex() const { return VOISeriesIndex; }
    void SetClassInitilisationSeriesIndex(int v) { ClassInitilisationSeriesIndex = v; }
    int GetClassInitilisationSeriesIndex() const { return ClassInitilisationSeriesIndex; }
    void SetMode(int v) { Mode = v; }
    int GetMode() const { return Mode; }
    void SetDistanceType(int v) { DistanceType = v; }
    int GetDistanceType() const { return DistanceType; }
    void SetFusionMethod(int v) { FusionMethod = v; }
    int GetFusionMethod() const { return FusionMethod; }
    void SetNormaliseData(bool v) { NormaliseData = v; }
    bool GetNormaliseData() const { return NormaliseData; }
    void SetStopThreshold(double v) { StopThreshold = v; }
    double GetStopThreshold() const { return StopThreshold; }
    void SetCredalPenalisation(double v) { CredalPenalisation = v; }
    double GetCredalPenalisation() const { return CredalPenalisation; }
    void SetRegulationValue(double v) { RegulationValue = v; }
    double GetRegulationValue() const { return RegulationValue; }
    void SetOutlierProportion(double v) { OutlierProportion = v; }
    double GetOutlierProportion() const { return OutlierProportion; }
    void SetWeakeningCoefficient(double v) { WeakeningCoefficient = v; }
    double GetWeakeningCoefficient() const { return WeakeningCoefficient; }
    void SetMillimetric(bool v) { Millimetric = v; }
    bool GetMillimetric() const { return Millimetric; }
    void SetNormalisationType(int v) { NormalisationType = v; }
    int GetNormalisationType() const { return NormalisationType; }
    // Series whose class means the decision images show; -1 (default) shows fixed class levels.
    void SetDecisionSeriesIndex(int v) { DecisionSeriesIndex = v; }
    int GetDecisionSeriesIndex() const { return DecisionSeriesIndex; }
    void SetDecisionLutType(short v) { DecisionLutType = v; }
    short GetDecisionLutType() const { return DecisionLutType; }
    void SetShowProgress(bool v) { ShowProgress = v; }
    bool GetShowProgress() const { return ShowProgress; }
    // Replaces the clock of the picture exports (null restores the local clock).
    void SetClock(EVIDENTIAL_CLOCK clock) { Clock = std::move(clock); }

    // ---- what the session holds (owned by it) ----
    int GetSeriesCount() const { return static_cast<int>(ImageSeries.size()); }
    [[nodiscard]] EVIDENTIAL_SERIES* GetSeries(int i) const;  // null outside
    int GetBeliefMapCount() const { return static_cast<int>(BeliefMaps.size()); }
    [[nodiscard]] EVIDENTIAL_SERIES* GetBeliefMap(int i) const;  // null outside
    const EVIDENTIAL_SERIES& GetDecisionImages() const { return DecisionImages; }
    VOL_INDEX* GetFeatureIndex() const { return FeatureIndex.get(); }
    VPG_EVIDENTIAL_SEGMENTATION* GetEvidential() const { return Evidential.get(); }
    int GetImageColumns() const { return ImageColumns; }
    int GetImageRows() const { return ImageRows; }
    int GetSliceCount() const { return SliceCount; }
    int GetAtlasFeatureCount() const { return AtlasFeatureCount; }
    // The VOI box, inclusive.
    int GetVoiXMin() const { return VoiXMin; }
    int GetVoiXMax() const { return VoiXMax; }
    int GetVoiYMin() const { return VoiYMin; }
    int GetVoiYMax() const { return VoiYMax; }
    double GetSpacingX() const { return SpacingX; }
    double GetSpacingY() const { return SpacingY; }
    double GetSpacingZ() const { return SpacingZ; }

    // ---- helpers ----
    // Position of the series in ImageSeries; -1 when absent.
    int FindSeriesIndex(const EVIDENTIAL_SERIES* series) const;
    // 0 <= x < ImageColumns, 0 <= y < ImageRows, 0 < w <= ImageColumns, 1 <= h <= ImageRows.
    [[nodiscard]] bool ValidateROI(int x, int y, int w, int h) const;
    // When valid: VoiXMin = x, VoiYMin = y, the width and height kept (nothing reads them).
    [[nodiscard]] bool SetROI(int x, int y, int w, int h);

    // ---- series loading and adjustment ----
    // Reads one image per file into images (the caller's); files that are no image (RT structure
    // sets, other files) are skipped. True when images holds at least one image. Memory that runs
    // out: "Failed to open file: <path> !" once, nothing appended, false.
    [[nodiscard]] bool LoadBasicImageSeries(const std::vector<std::string>* files, EVIDENTIAL_SERIES* images);
    // The files read into a new series held by the session; null when nothing could be read.
    [[nodiscard]] EVIDENTIAL_SERIES* LoadImageSeries(const std::vector<std::string>* files);
    // As LoadImageSeries for the first series; every later one is resampled onto the reference
    // series (its index reset to 0 when outside) and the resampled series is held. Null on failure.
    [[nodiscard]] EVIDENTIAL_SERIES* LoadAndAdjustImageSeries(const std::vector<std::string>* files);
    // Takes a non-empty series over; false, the series still the caller's, when it cannot be held.
    [[nodiscard]] bool AddImageSeries(EVIDENTIAL_SERIES* series);
    // result := source resampled onto the reference series, one image per reference slice. With
    // more than one image the result is a new series: a fresh series UID (its three copies) and
    // the reference's study UID. A null result works on a local list that is dropped.
    [[nodiscard]] bool AdjustImageSeries(EVIDENTIAL_SERIES* reference, EVIDENTIAL_SERIES* source,
                                         EVIDENTIAL_SERIES* result);
    // Takes the series out of ImageSeries without deleting it (the caller then owns it).
    bool RemoveImageSeries(EVIDENTIAL_SERIES* series);
    // Deletes the series and its images, held or not, and clears the caller's pointer.
    bool DeleteImageSeries(EVIDENTIAL_SERIES*& series);
    // Deletes the images and the list without looking at ImageSeries.
    bool DeleteUnlistedImageSeries(EVIDENTIAL_SERIES* series);

    // ---- VOI, normalisation and samples ----
    // Index volume, optional normalisation and one sample per VOI voxel in a new classifier.
    [[nodiscard]] bool Initialise(bool useTemplates);
    // VOI mode 1: the box of the first region-of-interest object; always true.
    bool GetVOILimits();
    // As Initialise with the box and slice range as they stand.
    [[nodiscard]] bool InitialiseEx(bool useTemplates);
    int ComputeHistogramOnVOI() { return 0; }
    // Statistics of the pixels above 0; false for a null or empty image or without such pixel.
    [[nodiscard]] bool GetImageStatistics(DCM_STRUCT* image, double& mean, double& variance, double& maximum,
                                          double& minimum, double& count);
    // Every pixel normalised (type 1, 2 or other); the spread is the square root of |variance|.
    bool NormaliseSingleImage(DCM_STRUCT* image, double mean, double variance, double maximum, double minimum,
                              double count, int type);
    // Copies of the source images into normalised (created when null, emptied otherwise; the
    // caller owns it and its images): scope 0 one set of statistics, 1 per image, other plain copies.
    [[nodiscard]] bool DoNormaliseData(const EVIDENTIAL_SERIES* source, EVIDENTIAL_SERIES*& normalised,
                                       int scope);

    // ---- class prototypes ----
    // Class-template objects over every image of every series.
    int FindClassTemplatesNumber(bool setClassNumber);
    [[nodiscard]] bool InitialiseSinglePrototype(int classIndex, std::vector<double>& values);
    [[nodiscard]] bool InitialisePrototypesFromTemplates();
    [[nodiscard]] bool InitialisePrototypesFromKtrans(int ktransSeriesIndex);
    [[nodiscard]] bool InitialiseFromKtrans(int ktransSeriesIndex);
    [[nodiscard]] bool InitialisePrototypesFromAtlas(int atlasSeriesIndex, int firstSeriesIndex,
                                                     int secondSeriesIndex);
    [[nodiscard]] bool InitialiseFromAtlas(int atlasSeriesIndex, int firstSeriesIndex, int secondSeriesIndex);

    // ---- segmentation, belief maps and decision ----
    [[nodiscard]] bool PerformSegmentation();
    // One series per focal set: masses x 2000, 0 outside the VOI. False unless the last
    // PerformSegmentation succeeded on the current classifier.
    [[nodiscard]] bool ComputeBeliefMaps();
    // One decision image per reference slice appended to the decision images; same guard.
    [[nodiscard]] bool DisplayPignisticDecision();

    // ---- export ----
    [[nodiscard]] bool SaveDicomImages(const EVIDENTIAL_SERIES* images, const std::string& folder);
    [[nodiscard]] bool SaveResultsAsJpegImages(const std::string& folder);
    [[nodiscard]] bool SaveResultsAsBitmapImages(const std::string& folder);
    [[nodiscard]] bool SaveVOIAsText(const std::string& path);
    [[nodiscard]] bool SaveResultAsText(const std::string& path);

    // Folder name of a picture export: "Result_" day_month_year_hourHminute.
    static std::string ResultFolderName(const std::tm& when);

  private:
    enum class InitKind { Plain, Extended, Ktrans, Atlas };
    struct AtlasArgs {
        int atlas = 0;
        int first = 0;
        int second = 0;
    };
    [[nodiscard]] bool InitialiseCommon(InitKind kind, bool useTemplates, int ktrans, AtlasArgs atlas);
    // ImageSeries takes the series over and gives it back; null, the series left with its owner,
    // when the list cannot grow.
    [[nodiscard]] EVIDENTIAL_SERIES* Hold(SES_OWNED_SERIES& series);
    bool SeriesUsable(int index) const;
    [[nodiscard]] bool RefreshImageCounts();
    [[nodiscard]] bool SaveResultPictures(const std::string& folder, bool jpeg);
    void ClearBeliefMaps();
    // Series d of the feature mapping (the atlas path maps its last feature to series 6).
    int FeatureSeries(int d, bool atlas) const;

    int ClassNumber = 2;
    int DimensionNumber = 1;
    int AtlasFeatureCount = 1;
    int Mode = 1;
    int DistanceType = 0;
    int FusionMethod = 1;
    int MaxIterationNumber = 40;
    int NormalisationType = 0;
    int ReferenceSeriesIndex = 0;
    int VOISeriesIndex = 0;
    int ClassInitilisationSeriesIndex = 0;
    int VOIMode = 0;
    int FirstSlice = 0;
    int LastSlice = 0;
    int ImageColumns = 1;
    int ImageRows = 1;
    int SliceCount = 0;
    int VoiXMin = 0;
    int VoiXMax = 0;
    int VoiYMin = 0;
    int VoiYMax = 0;
    int RoiWidth = 1;
    int RoiHeight = 1;
    int CurrentBeliefMapIndex = 0;
    double StopThreshold = 0.1;
    double CredalPenalisation = 2.0;
    double RegulationValue = 2.0;
    double OutlierProportion = 6.0;
    double SpacingX = 0.0;
    double SpacingY = 0.0;
    double SpacingZ = 0.0;
    double WeakeningCoefficient = 0.6;
    bool NormaliseData = true;
    bool Millimetric = true;
    bool ShowProgress = true;
    std::unique_ptr<VPG_EVIDENTIAL_SEGMENTATION> Evidential;
    std::unique_ptr<VOL_INDEX> FeatureIndex;
    MTH_MATRIX* CredalMatrix = nullptr;  // belongs to Evidential
    std::vector<SES_OWNED_SERIES> ImageSeries;
    std::vector<SES_OWNED_SERIES> BeliefMaps;
    EVIDENTIAL_SERIES DecisionImages;
    int DecisionSeriesIndex = -1;
    short DecisionLutType = 5;
    // The last PerformSegmentation succeeded on the current classifier.
    bool Segmented = false;
    EVIDENTIAL_CLOCK Clock;
};
