// The prostate segmentation session: loads a T2 main series and further MR series, keeps the
// slices of interest chosen by its client, checks the 3D shape model named by the program's
// settings file and writes and reads the contours of its images as DICOM RT structure sets.
//
// Conventions:
// - Its client reads and writes the public fields directly. A series is a std::vector<DCM_STRUCT*>,
//   one image per slice in slice order; the images of the session's own lists belong to the
//   session. ReferenceSeries and SecondSeries only point at one of those lists.
// - Contours are the drawn objects of an image, found by exact name.
// - Messages go through Show_Message (information kind, caption "Information"), which Silent
//   mutes; Initialize shows its own always. Progress windows show only when ShowProgress is set.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Maths/mth_point.h>
#include <Pixelmill/ipg_deformable_surface.h>
#include <Session/ses_image_series.h>
#include <Volume/vol_index.h>
#include <Volume/vol_struct.h>
#include <Voxelmill/vpg_deformable_surface.h>
#include <Voxelmill/vpg_evidential_segmentation.h>
#include <Voxelmill/vpg_histogram_processing.h>
#include <Voxelmill/vpg_markov_segmentation.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

using PROSTATE_SERIES = SES_SERIES;
// Snapshots of contours: one list of object copies per contoured image, in image order.
using PROSTATE_BACKUP = std::vector<std::unique_ptr<OBJ_OBJECTS_LIST>>;
// Modality, patient name, study UID, series UID, series date, series time, series description and
// protocol name of the first image of a series.
using PROSTATE_SERIES_INFO = std::array<std::string, 8>;

using PROSTATE_MASKS = std::vector<std::unique_ptr<DCM_STRUCT>>;

// The snake parameters the session hands to its 2D deformable contour.
IPG_SNAKE_PARAMETERS Ses_ProstateSnakeParameters();

class PROSTATE_SEGMENTATION_SESSION {
  public:
    PROSTATE_SEGMENTATION_SESSION();
    // The text is not used: both constructors give the same defaults.
    explicit PROSTATE_SEGMENTATION_SESSION(const std::string& text);
    ~PROSTATE_SEGMENTATION_SESSION();
    PROSTATE_SEGMENTATION_SESSION(const PROSTATE_SEGMENTATION_SESSION&) = delete;
    PROSTATE_SEGMENTATION_SESSION& operator=(const PROSTATE_SEGMENTATION_SESSION&) = delete;

    // ---- settings and shape model ----
    // Reads the data folder and the three model file names from the program's settings file and
    // checks the model files; a missing data folder is created and the call fails once.
    [[nodiscard]] bool Initialize();
    bool LoadSession() { return false; }
    bool SaveSession() { return false; }
    void Show_Message(const std::string& text) const;

    // ---- slices of interest ----
    void SetFirstSlice(int v);
    void SetLastSlice(int v);
    void SetCentralSlice(int v);
    // All three set, 0 <= FirstSlice < CentralSlice < LastSlice < number of Plane1Images.
    [[nodiscard]] bool CheckSlicesOfInterest() const;

    // ---- series ----
    // Loads MainSeriesFiles and appends the series to the three plane lists, reslicing a volume
    // built from it for the planes it is not in; false only when there is no file.
    [[nodiscard]] bool LoadMainImageSeries();
    // Appends the images of the files (files without pixels skipped); false for a null argument.
    // Memory that runs out: "Failed to open file: <path> !" once and nothing of this call kept.
    [[nodiscard]] bool LoadImageSeries(const std::vector<std::string>* files, PROSTATE_SERIES* images);
    [[nodiscard]] bool LoadT2ImageSeries(const std::vector<std::string>* files);
    // The series resampled onto T2Images, one image per T2 slice, in place of the previous one;
    // SecondSeries then points at it. Without T2 images: a message and false.
    [[nodiscard]] bool LoadDiffusionImageSeries(const std::vector<std::string>* files);
    [[nodiscard]] bool LoadT1MapImageSeries(const std::vector<std::string>* files);
    // Order 1 sorts by decreasing position, any other order by increasing position.
    bool SortImageSeries(PROSTATE_SERIES* images, int order);
    // Deletes the images (their drawn objects with them) and clears the list.
    void FreeImageSeries(PROSTATE_SERIES* images);
    void ReleaseImageSeries(PROSTATE_SERIES* images);
    // Frees Plane1Copies, Plane2Images and Plane3Images.
    bool DiscardAuxilaryImageSeries();
    // The eight texts of the image into slot 0 (main), 1 (T2), 2 (diffusion) or 3 (T1 map).
    bool GetSeriesInformation(DCM_STRUCT* image, int slot);

    // ---- contour bookkeeping ----
    // Deletes every object of that name; true.
    bool DeleteObject(DCM_STRUCT* image, const std::string& name);
    // Moves every point of the first object of that name radially by one millimetre, outwards or
    // (shrink) inwards; a point at the centre stays. False when no object bears the name.
    bool ModifyObject(DCM_STRUCT* image, const std::string& name, bool shrink);
    // The same on the first object, by dx and dy pixels; the display is not rebuilt.
    bool ModifyObject(DCM_STRUCT* image, int dx, int dy, bool shrink);
    // Keeps the largest object and those within 0.3 mm² of its area.
    void KeepTheGreatestObject(DCM_STRUCT* image);
    // A copy of the source's first object appended to the target.
    void CopyNearestObject(DCM_STRUCT* target, DCM_STRUCT* source);
    void BackupContours(PROSTATE_BACKUP* backup, const PROSTATE_SERIES* images);
    // Every snapshot whose image is in the list replaces that image's contours.
    void RestoreContours(const PROSTATE_BACKUP* backup, const PROSTATE_SERIES* images);
    // The first snapshot of that image replaces its contours; the snapshot stays as it was.
    void RestoreContoursToImage(const PROSTATE_BACKUP* backup, DCM_STRUCT* image);
    void BackupProstateSegmentationContours() { BackupContours(&SegmentationBackup, &Plane1Images); }
    void BackupProstateModelContours() { BackupContours(&ModelBackup, &Plane1Images); }
    void RestoreProstateSegmentationContours() { RestoreContours(&SegmentationBackup, &Plane1Images); }
    void RestoreProstateModelContours() { RestoreContours(&ModelBackup, &Plane1Images); }
    void RestoreProstateSegmentationContoursToImage(DCM_STRUCT* image) {
        RestoreContoursToImage(&SegmentationBackup, image);
    }
    void RestoreProstateModelContoursToImage(DCM_STRUCT* image) {
        RestoreContoursToImage(&ModelBackup, image);
    }
    // Every object becomes "Prostate", red, element size 1, line width 8.
    void ValidateAllContours(const PROSTATE_SERIES* images);
    // The target's objects replaced by the source's, projected through patient coordinates at the
    // source slice's depth.
    void CopyObjects(DCM_STRUCT* source, DCM_STRUCT* target);
    // Every target takes the objects of the source image nearest in position.
    bool TransfertObjects(const PROSTATE_SERIES* sources, const PROSTATE_SERIES* targets);
    // Moves the first object by (x1 - x0, y1 - y0) pixels.
    void MoveObject(DCM_STRUCT* image, int x0, int y0, int x1, int y1);

    // ---- shape model and volume of interest ----
    // CentreX, CentreY := centre of gravity of the image's reticule region, when it has one.
    void GetROIGravityCenter(DCM_STRUCT* image);
    // The same on the central slice; false when the slices of interest are not valid.
    [[nodiscard]] bool GetCentralROIGravityCenter();
    // Moves the object so that the centre of its (whole-pixel) box lies on (x, y); false for null.
    bool CenterContour(OBJ_OBJECT* object, double x, double y);
    // Moves every model slice so that the mean of its points lies on the model's centre.
    bool CenterContour3D(VPG_DEFORMABLE_SURFACE* model, double x, double y);
    // Recentres the model contours of FirstSlice .. LastSlice - 1.
    void CenterProstate(double x, double y);
    // Draws the model's slices as "Prostate_Auto" contours on images first .. last, with grown
    // copies between model slices and on slices left without one. False when nothing can be drawn.
    bool DisplayModel(VPG_DEFORMABLE_SURFACE* model, PROSTATE_SERIES* images, short first, short last);
    // From RoiImage's box (RoiImage then released): the smoothed volume of interest, the masked
    // copy (-1 outside the widened model contours), InitialLabels and SliceMasks.
    [[nodiscard]] bool CreateVOIProstate(const PROSTATE_SERIES* images, VOL_STRUCT* volume,
                                         std::unique_ptr<VOL_STRUCT>& smoothed,
                                         std::unique_ptr<VOL_STRUCT>& masked);
    // The modes before, at and after the one nearest to the mean grey level around (x, y, z):
    // 9 values; empty when the nearest mode is the first or the last.
    std::vector<double> SmartAutoGMMinit(const double* modes, int n, int x, int y, int z);

    // ---- Markov segmentation path ----
    // Places the model on the slices of interest and prepares the volume of interest, its classes
    // and the Markov field. True without doing anything when the slices of interest are not
    // valid; false when the volume of interest cannot be made (no RoiImage).
    [[nodiscard]] bool InitializeMarkovSegmentation();
    // Iterated conditional modes; voxels outside the widened model stay -1. False before an
    // initialisation and when the model cannot run on the modes found (labels left unset).
    [[nodiscard]] bool DoMarkovSegmentation();
    // Label 1 as a binary volume (32761), largest component per slice, 3D opening and 2D closing.
    [[nodiscard]] std::unique_ptr<VOL_STRUCT> MarkovPostProcessing(VOL_STRUCT* labels);
    // The labels become one "Prostate" contour per slice of interest.
    void MarkovMorphoProcessing();
    // More than 24 zero pixels in the central 19 x 19 window.
    [[nodiscard]] bool IsImageHeterogeneous(DCM_STRUCT* image);
    // The histogram and Markov steps again on the slices held.
    [[nodiscard]] bool AdapteInitialization();
    // Moves the "Prostate_Auto" contours of the held slices with the snake; once only.
    bool DeformContour2D();
    // Releases everything the Markov path made.
    void CleanUpProstateSegmentationData();

    // ---- chainette maps of the zonal path ----
    // One chainette map per T2 image into ChainetteImages (display copies into ChainetteImages2),
    // weighted along the slice axis; ReferenceSeries and SecondSeries then point at T2Images and
    // the maps. Messages when there is no T2 image, no contour or a fit fails.
    void LoadChainettes();
    // The axial weighting of the maps of contoured slices; DisplayMin and DisplayMax become the
    // range of the weighted values.
    void Regulate_Chainettes();
    // Standard deviation and mean of the given images' pixels inside the contours of the T2 image
    // of the same index; the shorter of the two lists sets the images read.
    double FindVarInSelection(const PROSTATE_SERIES* images);
    double FindMoyInSelection(const PROSTATE_SERIES* images);
    // Each non-empty series among T2, diffusion, T1 map and chainette maps, in place, to
    // 1000 x (1 + (v - mean) / (3 sd)) / 2 with the mean and deviation inside the contours; a
    // series of zero deviation stays unchanged.
    void NormalizeDataVariance();
    // The normalisation when NormalizeVariance is set.
    void InitializeEvidentialSegmentation();
    // Classifies the voxels inside the T2 contours on the series whose Use...Feature switch is
    // set; ResultImages then holds 2^EvidentialClassCount belief-map series (masses x 1000). A
    // class count other than 2 or 3, prototypes shorter than FeatureCount, or a feature series
    // that does not cover the T2 slices at their size: "Error while initializing data!" and
    // nothing run. A failed classification: "Error during evidential segmentation!" and no maps.
    void PerformEvidentialSegmentation();
    // The same on every non-empty series among T2, diffusion, T1 map and a-priori images;
    // FeatureCount becomes their number.
    void PerformProstateMultipareametricEvidentialSegmentation();
    // Places the shape model on the T2 slices of interest and makes the volume of interest
    // (MarkovInput and the VOI fields). False when the slices of interest are not valid for
    // T2Images or no volume of interest can be made.
    [[nodiscard]] bool InitializeMultiparametricProstateSegmentation();
    // The catenary a cosh(x / a) + c through (xl, 0), (x, y) and (xr, 0), minimised by Powell from
    // start; (a, c) into result and, when asked, the mean squared residual into cost. False when
    // the minimisation fails.
    [[nodiscard]] static bool FitChainette(double xl, double xr, double x, double y, const double start[2],
                                           double result[2], double* cost = nullptr);

    // ---- zones ----
    // The zone masks from the classification: class 1 into PeripheralZoneImages, the others into
    // TransitionZoneImages, one image per T2 slice (0x1000001 inside, 0 elsewhere).
    void Pignistic_Decision();
    // Releases the zone masks, the belief maps, the classifier, its index and the chainette maps.
    void CleanUpZonalSegmentationData();
    // Each peripheral zone mask: holes filled, eroded, its two largest parts kept, dilated.
    void ZPMorphoProcessing();
    // Each transition zone mask: eroded, its largest part kept, dilated, holes filled, eroded.
    void ZTMorphoProcessing();
    // The zone masks of the list traced into contours on the T2 image of the same index: type 0
    // green "Transition Zone", type 1 blue "Peripheral Zone", any other the default style.
    void BuildContour(const PROSTATE_SERIES* zoneImages, int type, int step);
    // PeripheralZoneImages drawn as type 0 and TransitionZoneImages as type 1: the names follow
    // the type, not the list.
    void BuildZP();
    void BuildZT();
    // One a-priori image per T2 slice: the slice's minimum, its maximum inside the contours,
    // smoothed.
    void ComputeAprioriModelImages();

    // ---- RT structure sets ----
    [[nodiscard]] bool SaveSegmentedProstateRTFile(const std::string& path);
    [[nodiscard]] bool SaveSegmentedProstateZonesToRTFile(const std::string& path);
    // The images of a structure set (or session file) with their contours, as a main series.
    [[nodiscard]] bool LoadSegmentedProstateRTFile(const std::string& path);
    // The plane-1 images of a structure set appended to T2Images; its name and description kept.
    [[nodiscard]] bool LoadZonalSegmentedProstateFromRTFile(const std::string& path);

    // ---- fields ----
    std::string ContourModelFile;
    std::string EigenvalueFile;
    std::string EigenvectorFile;
    PROSTATE_BACKUP SegmentationBackup;
    PROSTATE_BACKUP ModelBackup;
    std::unique_ptr<IPG_DEFORMABLE_SURFACE> Snake;
    std::string StructureSetName;
    std::string StructureSetDescription;
    std::string ZonalStructureSetName;
    std::string ZonalStructureSetDescription;
    PROSTATE_SERIES Plane1Images;
    PROSTATE_SERIES Plane1Copies;
    PROSTATE_SERIES Plane2Images;
    PROSTATE_SERIES Plane3Images;
    std::vector<std::string> MainSeriesFiles;
    PROSTATE_SERIES_INFO MainSeriesInfo;
    bool FirstSliceSet = false;
    bool LastSliceSet = false;
    bool CentralSliceSet = false;
    int FirstSlice = -1;
    int LastSlice = -1;
    int CentralSlice = -1;
    double CentreX = 0.0;
    double CentreY = 0.0;
    bool SmoothHistogram = true;
    int HistogramWindow = 16;
    double ContourStep = 16.0;
    double ZoneContourStep = 5.0;
    PROSTATE_SERIES* ReferenceSeries = nullptr;  // not owned
    PROSTATE_SERIES* SecondSeries = nullptr;     // not owned
    PROSTATE_SERIES T2Images;
    PROSTATE_SERIES DiffusionImages;
    PROSTATE_SERIES T1MapImages;
    PROSTATE_SERIES ChainetteImages;
    PROSTATE_SERIES ChainetteImages2;
    PROSTATE_SERIES AprioriImages;
    PROSTATE_SERIES TransitionZoneImages;
    PROSTATE_SERIES PeripheralZoneImages;
    PROSTATE_SERIES_INFO T2SeriesInfo;
    PROSTATE_SERIES_INFO DiffusionSeriesInfo;
    PROSTATE_SERIES_INFO T1MapSeriesInfo;
    std::unique_ptr<VOL_STRUCT> InterestVolume;
    std::unique_ptr<PROSTATE_SERIES> InterestImages;  // the list only: its images are Plane1Images'
    std::unique_ptr<VPG_DEFORMABLE_SURFACE> ShapeModel;
    std::unique_ptr<VPG_HISTOGRAM_PROCESSING> Histogram;
    std::unique_ptr<VPG_MARKOV_SEGMENTATION> Markov;
    std::unique_ptr<VOL_STRUCT> MarkovInput;
    std::unique_ptr<VOL_STRUCT> MarkovLabels;
    std::unique_ptr<VOL_STRUCT> MarkovMask;
    int ClassCount = 0;
    std::unique_ptr<DCM_STRUCT> RoiImage;  // set by the client; released by CreateVOIProstate
    MTH_2D_INTEGER VoiCorner;
    MTH_2D_INTEGER VoiFarCorner;
    MTH_3D_DOUBLE VoiCorner3D;
    std::vector<int16_t> InitialLabels;  // VoiSizeX x VoiSizeY x VoiSizeZ, x fastest
    PROSTATE_MASKS SliceMasks;           // one binary image per slice of interest
    int VoiSizeX = 0;
    int VoiSizeY = 0;
    int VoiSizeZ = 0;
    int DisplayMin = -200;
    int DisplayMax = 200;
    double LevelFraction0 = 0.0;
    double LevelFraction1 = 0.2;
    double LevelFraction2 = 0.3;
    double LevelFraction3 = 0.9;
    int ContourSliceCount = 0;
    int FirstContourSlice = -1;
    int UserLevel1 = -1;
    int UserLevel2 = -1;
    int ImageColumns = -1;
    int ImageRows = -1;
    bool NormalizeVariance = true;
    bool UnitSliceSpacing = true;
    bool UseClustering = false;
    int ClusteringVariant = 0;
    int FusionMethod = 1;
    double ClusteringTolerance = 0.1;
    double ClusteringAlpha = 2.0;
    double ClusteringBeta = 2.0;
    double ClusteringDelta = 6.0;
    double WeakeningCoefficient = 0.6;
    bool UseT2Feature = false;
    bool UseDiffusionFeature = false;
    bool UseT1MapFeature = false;
    bool UseChainetteFeature = false;
    int EvidentialClassCount = 0;
    int FeatureCount = 0;
    std::vector<int> Prototype0;
    std::vector<int> Prototype1;
    std::vector<int> Prototype2;
    std::vector<double> Centroid0;
    std::vector<double> Centroid1;
    std::vector<double> Centroid2;
    std::unique_ptr<VPG_EVIDENTIAL_SEGMENTATION> Evidential;
    std::unique_ptr<VOL_INDEX> FeatureIndex;      // columns x rows x T2 slices, -1 outside the contours
    std::vector<PROSTATE_SERIES*> FeatureImages;  // not owned
    double SpacingX = 0.0;
    double SpacingY = 0.0;
    double SpacingZ = 0.0;
    // One series per focal set after a successful run; null otherwise.
    std::unique_ptr<std::vector<PROSTATE_SERIES>> ResultImages;
    const MTH_MATRIX* CredalMatrix = nullptr;  // the classifier's, not owned
    int FocalSetCount = 0;
    bool ShowProgress = false;
    bool Silent = false;

  private:
    void RunEvidentialSegmentation(const std::vector<PROSTATE_SERIES*>& features);
    void FreeResultImages();
    // The given images' pixels inside the contours of the T2 image of the same index.
    std::vector<double> ValuesInSelection(const PROSTATE_SERIES* images);
    // Histogram modes and Markov field on the slices held (InterestImages, InterestVolume).
    [[nodiscard]] bool PrepareMarkov();
    // The smoothed volume of interest the histogram reads, and the modes the Markov field reads:
    // both kept while those objects live.
    std::unique_ptr<VOL_STRUCT> SmoothedVoi;
    std::vector<double> MarkovModes;
    // Moves the points radially by one millimetre in the image's pixel sizes.
    static bool GrowByOneMillimetre(OBJ_OBJECT* object, const DCM_STRUCT* image, bool shrink);
    // Takes the native images over (the list is emptied) and fills the plane lists.
    void DistributeMainSeries(PROSTATE_SERIES& native, bool reloadCopies);
    [[nodiscard]] bool LoadAdjustedSeries(const std::vector<std::string>* files, PROSTATE_SERIES& target,
                                          int slot);
    [[nodiscard]] bool SaveRTFile(const PROSTATE_SERIES& images, const std::string& path);
};
