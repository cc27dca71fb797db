// The study browser and the SQLite components, each beside its peer in the same process:
// - BM_BrowserSearch: "Search" of the browser on 2,000 CT files (4 patients, 20 series of 100
//   slices of 128 x 128), scan and tree, beside DCM_Directory::SearchAndSortDicomFiles alone on
//   the same folder (both with their progress window). ratio = browser / scan; target <= 1.1.
// - BM_BrowserSearchShown: "Search" of the browser shown on the display (run under xvfb-run), with
//   the program's own progress window, on 30,000 small images (100 patients, 3 series of 100 slices
//   of 8 x 8), in wall time (what waits on the display counts), beside the folder scan without a
//   window on the same folder; peak heap of each. ratio = browser / scan; target <= 1.3.
// - BM_ExecQuery: TSQLiteQuery::ExecQuery of a 100,000-row, 5-column SELECT beside sqlite3_exec of
//   the same SELECT with an empty callback. ratio = ours / sqlite3_exec; target <= 2.
// - BM_GridUpdate: TSQLiteGrid::UpdateQuery of 10,000 x 5 cells (widths fitted) beside filling a
//   QTableWidget with the same texts directly. ratio = grid / plain fill; target <= 2.
// The others in thread CPU time; the two sides alternate within each iteration.
#include <Dicom/dcm_directory.h>
#include <Panelwerk/searchdicomfiles.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <StdForms/std_qt_dialogs.h>
#include <StdForms/std_recording_handler.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "bench_heap_peak.h"
#include "bench_qt.h"
#include "bench_study_folder.h"
#include "fixtures.h"

namespace {

double CpuNow() {
    return kestrano::bench::ThreadCpuClock::now();
}

constexpr int kPatients = 4;
constexpr int kSeriesPerPatient = 5;
constexpr int kSlicesPerSeries = 100;

struct Folder : kestrano::bench::StudyFolder {
    Folder() : StudyFolder(kPatients, kSeriesPerPatient, kSlicesPerSeries, true) {}
};

void BM_BrowserSearch(benchmark::State& state) {
    static Folder folder;
    StdRecordingDialogHandler dialogs;
    // The browser reads and writes its search history ("LastSearch.src" in the per-user folder):
    // each run starts without one, so that every run searches the whole folder as the scan does.
    kestrano::testing::TempDir user;
    setenv("XDG_CONFIG_HOME", user.path().string().c_str(), 1);
    double browser = 0, scan = 0;
    size_t nodes = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(user.path() / "kestrano");
        {
            TDicomSearch search(nullptr, folder.dir.path().string(), "", false);
            const double t0 = CpuNow();
            search.SearchButtonClick();
            browser += CpuNow() - t0;
            nodes = 0;
            auto* tree = search.findChild<QTreeWidget*>("DicomTreeView");
            for (int i = 0; i < tree->topLevelItemCount(); ++i) nodes += 1;
            if (search.GetModel() == nullptr || search.GetModel()->Patients.size() != kPatients)
                state.SkipWithError("wrong patient count");
        }
        {
            DCM_Directory directory;
            directory.Path = folder.dir.path().string();
            directory.ShowProgress = true;
            std::vector<std::string> known;
            bool nothingNew = false;
            int found = 0;
            const double t0 = CpuNow();
            if (!directory.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr))
                state.SkipWithError("the folder scan failed");
            scan += CpuNow() - t0;
        }
        dialogs.Clear();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["patients"] = static_cast<double>(nodes);
    state.counters["browser_ms"] = 1e3 * browser / n;
    state.counters["scan_ms"] = 1e3 * scan / n;
    state.counters["ratio"] = browser / scan;
}
BENCHMARK(BM_BrowserSearch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

double WallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The program's windows for progress; messages and questions recorded (no box waits for a click).
class ShownProgress final : public StdForwardingHandler {
  public:
    explicit ShownProgress(StdDialogHandler& windows) : StdForwardingHandler(windows), scope(this) {}
    int MessageDialog(const std::string& text, TMsgDlgType, const std::string&) override {
        said.push_back(text);
        return mrOk;
    }
    int DetailedMessageDialog(const std::string& text, const std::string&, TMsgDlgType,
                              const std::string&) override {
        said.push_back(text);
        return mrOk;
    }
    int QuestionDialog(const std::string& text, TMsgDlgType) override {
        said.push_back(text);
        return mrNo;
    }
    std::vector<std::string> said;

  private:
    StdScopedDialogHandler scope;
};

void BM_BrowserSearchShown(benchmark::State& state) {
    if (QGuiApplication::platformName() != "xcb") {
        state.SkipWithError("needs a display: run under xvfb-run");
        return;
    }
    static kestrano::bench::StudyFolder folder(100, 3, 100, false, "", 8);
    StdQtDialogHandler windows;
    ShownProgress dialogs(windows);
    kestrano::testing::TempDir user;
    setenv("XDG_CONFIG_HOME", user.path().string().c_str(), 1);
    double browser = 0, scan = 0, browserCpu = 0, scanCpu = 0;
    int64_t browserPeak = 0, scanPeak = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(user.path() / "kestrano");
        {
            TDicomSearch search(nullptr, folder.dir.path().string(), "", false);
            search.show();
            QApplication::processEvents();
            const int64_t base = g_heapLive.load();
            g_heapPeak.store(base);
            const double t0 = WallNow(), c0 = CpuNow();
            search.SearchButtonClick();
            browser += WallNow() - t0;
            browserCpu += CpuNow() - c0;
            browserPeak = std::max(browserPeak, g_heapPeak.load() - base);
            if (search.GetModel() == nullptr || search.GetModel()->Patients.size() != 100)
                state.SkipWithError("wrong patient count");
        }
        {
            DCM_Directory directory;
            directory.Path = folder.dir.path().string();
            std::vector<std::string> known;
            bool nothingNew = false;
            int found = 0;
            const int64_t base = g_heapLive.load();
            g_heapPeak.store(base);
            const double t0 = WallNow(), c0 = CpuNow();
            if (!directory.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr))
                state.SkipWithError("the folder scan failed");
            scan += WallNow() - t0;
            scanCpu += CpuNow() - c0;
            scanPeak = std::max(scanPeak, g_heapPeak.load() - base);
        }
        if (!dialogs.said.empty()) state.SkipWithError(("a message: " + dialogs.said.front()).c_str());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["browser_s"] = browser / n;
    state.counters["scan_s"] = scan / n;
    state.counters["browser_cpu_s"] = browserCpu / n;
    state.counters["scan_cpu_s"] = scanCpu / n;
    state.counters["browser_peak_MB"] = static_cast<double>(browserPeak) / 1e6;
    state.counters["scan_peak_MB"] = static_cast<double>(scanPeak) / 1e6;
    state.counters["ratio"] = browser / scan;
}
BENCHMARK(BM_BrowserSearchShown)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A database of rows x 5 columns (an integer, three texts, a real) in a temporary folder.
struct Database {
    kestrano::testing::TempDir dir;
    std::string path;
    explicit Database(int rows) : path(dir.File("bench.sqlite")) {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(id INTEGER, a TEXT, b TEXT, c TEXT, x REAL); BEGIN;", nullptr,
                     nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < rows; ++i) {
            const std::string a = "PATIENT^" + std::to_string(i % 977);
            const std::string b = "1.2.840.10008.5.1.4.1.1." + std::to_string(i);
            const std::string c = (i % 3) ? "CT" : "MR";
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text(insert, 2, a.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, b.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, c.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 5, i * 0.25);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
};

int EmptyCallback(void*, int, char**, char**) {
    return 0;
}

void BM_ExecQuery(benchmark::State& state) {
    static Database database(100000);
    TSQLiteQuery query;
    query.SetDatabaseName(database.path);
    query.SetOpened(true);
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const char* sql = "SELECT id, a, b, c, x FROM t";
    double ours = 0, peer = 0;
    for (auto _ : state) {
        double t0 = CpuNow();
        if (!query.ExecQuery(sql) || query.GetRecordCount() != 100000) state.SkipWithError("query failed");
        double t1 = CpuNow();
        sqlite3_exec(db, sql, EmptyCallback, nullptr, nullptr);
        double t2 = CpuNow();
        ours += t1 - t0;
        peer += t2 - t1;
    }
    sqlite3_close(db);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1e3 * ours / n;
    state.counters["sqlite3_exec_ms"] = 1e3 * peer / n;
    state.counters["ratio"] = ours / peer;
}
BENCHMARK(BM_ExecQuery)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_GridUpdate(benchmark::State& state) {
    static Database database(10000);
    StdRecordingDialogHandler dialogs;
    TSQLiteQuery query;
    query.SetDatabaseName(database.path);
    query.SetOpened(true);
    if (!query.ExecQuery("SELECT id, a, b, c, x FROM t")) {
        state.SkipWithError("query failed");
        return;
    }
    TSQLiteGrid grid;
    grid.SetSQLiteQuery(&query);
    QTableWidget plain;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        double t0 = CpuNow();
        grid.UpdateQuery();
        double t1 = CpuNow();
        // The same texts straight from the same result into a table widget.
        plain.clear();
        plain.setRowCount(0);
        plain.setColumnCount(0);
        const int n = query.GetFieldCount(), m = query.GetRecordCount();
        plain.setColumnCount(n);
        plain.setRowCount(m);
        QStringList header;
        for (int i = 0; i < n; ++i) header << QString::fromStdString(query.GetFieldName(i));
        plain.setHorizontalHeaderLabels(header);
        query.First();
        for (int j = 0; j < m; ++j) {
            for (int k = 0; k < n; ++k)
                plain.setItem(j, k, new QTableWidgetItem(QString::fromStdString(query.GetFieldValue(k))));
            query.Next();
        }
        query.First();
        double t2 = CpuNow();
        ours += t1 - t0;
        peer += t2 - t1;
        if (grid.rowCount() != 10000 || grid.columnCount() != 5) state.SkipWithError("grid not filled");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["grid_ms"] = 1e3 * ours / n;
    state.counters["plain_ms"] = 1e3 * peer / n;
    state.counters["ratio"] = ours / peer;
}
BENCHMARK(BM_GridUpdate)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kestrano::bench::RunQtBenchmarks(argc, argv);
}
