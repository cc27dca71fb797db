// The prostate session: defaults, settings and shape-model check, messages and slices of interest.
#include <Session/ses_prostatesegmentationsession.h>
#include <Standard/std_files.h>
#include <Standard/std_program.h>
#include <Standard/std_xmlconfig.h>
#include <StdForms/std_dialogs.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

IPG_SNAKE_PARAMETERS Ses_ProstateSnakeParameters() {
    IPG_SNAKE_PARAMETERS p;
    p.ImageWeight = 0.6;
    p.CurvatureWeight = 0.3;
    p.LengthWeight = 1.0;
    p.Elasticity = 0.05;
    p.MinDistance = 4.0;
    p.MaxDistance = 9.0;
    p.Convergence = 0.1;
    p.MaxIterations = 1000.0;
    p.SearchRange = 1;
    p.GvfMu = 0.1;
    p.GvfIterations = 3;
    return p;
}

PROSTATE_SEGMENTATION_SESSION::PROSTATE_SEGMENTATION_SESSION()
    : Snake(std::make_unique<IPG_DEFORMABLE_SURFACE>()) {
    // The snake copies the record; nothing else keeps it.
    const IPG_SNAKE_PARAMETERS parameters = Ses_ProstateSnakeParameters();
    Snake->SetParameters(&parameters);
}

PROSTATE_SEGMENTATION_SESSION::PROSTATE_SEGMENTATION_SESSION(const std::string& /*text*/)
    : PROSTATE_SEGMENTATION_SESSION() {}

PROSTATE_SEGMENTATION_SESSION::~PROSTATE_SEGMENTATION_SESSION() {
    // The Markov objects first: they read the volumes and arrays released after them.
    CleanUpProstateSegmentationData();
    FreeResultImages();
    FreeImageSeries(&Plane1Images);
    DiscardAuxilaryImageSeries();
    for (PROSTATE_SERIES* list :
         {&T2Images, &DiffusionImages, &T1MapImages, &ChainetteImages, &ChainetteImages2, &AprioriImages,
          &TransitionZoneImages, &PeripheralZoneImages})
        FreeImageSeries(list);
}

namespace {

// The model files' messages: shown always, whatever Silent says.
void InitializeMessage(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

std::string NotFound(const std::string& path) {
    return "Error! No existing model, file: " + path + " not found or cannot be opened.";
}

// A regular file that opens for reading (a folder opens too on some systems: it does not count).
bool Readable(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path);
    return in.good();
}

}  // namespace

bool PROSTATE_SEGMENTATION_SESSION::Initialize() {
    const std::string folder = Std_GetProgramFolder();
    const std::string settings =
        folder + std::filesystem::path(Std_GetProgramPath()).stem().string() + ".cfg";
    std::string dataFolder, contour, eigenvalue, eigenvector;
    // A missing key leaves its value empty (the reader may put a reason there on failure).
    const auto read = [&](const char* section, const char* key, std::string& value) {
        if (!Std_ReadXmlConfiguration(settings, section, key, value)) value.clear();
    };
    read("Paths", "Data-Folder-Path", dataFolder);
    read("Settings", "contour-3D", contour);
    read("Settings", "eigenvalue-3D", eigenvalue);
    read("Settings", "eigenvector-3D", eigenvector);

    std::error_code ec;
    if (!std::filesystem::is_directory(folder + dataFolder, ec)) {
        InitializeMessage("Error! The data directory : " + folder + dataFolder + " does not exist!");
        // The program folder ends with its separator: joined without a doubled one.
        // The set-up fails either way; a folder that cannot be made shows its own reason.
        static_cast<void>(Std_MakeDirectory((std::filesystem::path(folder) / dataFolder).string()));
        return false;
    }
    ContourModelFile = folder + dataFolder + contour;
    EigenvalueFile = folder + dataFolder + eigenvalue;
    EigenvectorFile = folder + dataFolder + eigenvector;

    if (!Readable(ContourModelFile)) {
        InitializeMessage(NotFound(ContourModelFile));
        return false;
    }
    {
        // Only the start of the first line matters: a file without line ends is not read whole.
        std::ifstream in(ContourModelFile);
        char line[256] = {};
        in.getline(line, sizeof line);
        int slices = 0, points = 0;
        // Two integers separated by a tab, as the model class reads them.
        if (std::sscanf(line, "%d\t%d", &slices, &points) != 2) {
            InitializeMessage("Error while reading file: " + ContourModelFile + "!");
            return false;
        }
    }
    for (const std::string* path : {&EigenvalueFile, &EigenvectorFile})
        if (!Readable(*path)) {
            InitializeMessage(NotFound(*path));
            return false;
        }
    return true;
}

void PROSTATE_SEGMENTATION_SESSION::Show_Message(const std::string& text) const {
    if (!Silent) Std_MessageDialog(text, mtInformation, "Information");
}

void PROSTATE_SEGMENTATION_SESSION::SetFirstSlice(int v) {
    FirstSlice = v;
    FirstSliceSet = true;
}

void PROSTATE_SEGMENTATION_SESSION::SetLastSlice(int v) {
    LastSlice = v;
    LastSliceSet = true;
}

void PROSTATE_SEGMENTATION_SESSION::SetCentralSlice(int v) {
    CentralSlice = v;
    CentralSliceSet = true;
}

bool PROSTATE_SEGMENTATION_SESSION::CheckSlicesOfInterest() const {
    return FirstSliceSet && LastSliceSet && CentralSliceSet && FirstSlice >= 0 && LastSlice >= 0 &&
           LastSlice < static_cast<int>(Plane1Images.size()) && FirstSlice < CentralSlice &&
           CentralSlice < LastSlice;
}
