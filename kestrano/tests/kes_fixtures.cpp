/*
 * Gives the dialog tests their inputs and their independent readings of results. Databases are
 * made and queried through SQLite directly, and DICOM files are read back by outside tools
 * (dcmdump, pydicom, dciodvfy) instead of the program's own reader. The functions can be called in
 * any order, except that the delivered paths need a running Qt application and a modal answer has
 * to be armed before its dialog opens. Many problems are reported as googletest failures inside
 * the helper, after which the calling test goes on with whatever was returned.
 */
#include "kes_fixtures.h"

#include <Standard/std_process.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "validators.h"

namespace kes_testing {

// Qt derives the folder from the running application, so the QCoreApplication object must exist
// before this or the two functions below are called.
std::string ProgramFolder() {
    return QCoreApplication::applicationDirPath().toStdString();
}
std::string DeliveredConfig() {
    return ProgramFolder() + "/Kestrano.cfg";
}
std::string DeliveredDatabase() {
    return ProgramFolder() + "/quorvel.sqlite";
}

// ASSERT_EQ returns from this function alone, which is why it is void; the calling test continues
// unless it checks for the failure. sqlite3_exec runs several statements separated by semicolons
// and stops at the first error.
void MakeDatabase(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    // The message is allocated by SQLite and must go back through its own free function; a null
    // pointer is accepted when there was no error.
    sqlite3_free(error);
    sqlite3_close(db);
}

// Opens read-only, so a wrong path is a test failure instead of a new empty database. An SQL text
// that does not compile gives no rows, the same as a query without matches.
std::vector<std::string> QueryRows(const std::string& database, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << database;
        // SQLite normally hands out a handle even when opening fails, and it still has to be
        // closed.
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                // A NULL column comes back as a null pointer and is written as empty text, so the
                // row 1, NULL, x becomes "1||x", the same as with an empty string in the middle.
                const unsigned char* text = sqlite3_column_text(statement, c);
                row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(row);
        }
    }
    // The statement must be finalized before the close, because sqlite3_close refuses a connection
    // that still has statements. Finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Arms a 10 ms timer and returns at once. The dialog's own event loop then fires the timer, so
// this must be called before the code that opens the dialog and blocks. The timer is on the heap
// because it outlives this call, and it goes on polling until a modal dialog is visible.
void AnswerNextModal(std::function<void(QDialog&)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before the answer runs, since the answer may start an event loop of its own and
        // would otherwise be called again from there. The deletion is deferred because this
        // lambda, with the captured answer, belongs to the timer's connection and is still
        // running.
        timer->stop();
        timer->deleteLater();
        answer(*dialog);
    });
    timer->start();
}

// Binary mode keeps the bytes unchanged on every platform. A file that cannot be opened gives "",
// like an empty one.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the text between the first '[' and the next ']', so from "LO [PID-55]" it returns
// "PID-55". Values that dcmdump prints without brackets, such as binary numbers, give "".
std::string DumpValue(const std::string& path, const std::string& tag) {
    StdProcessResult result = Std_RunProcess({"dcmdump", "+P", tag, path});
    EXPECT_TRUE(result.started) << result.startError;
    const size_t open = result.output.find('[');
    const size_t close = result.output.find(']', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return "";
    return result.output.substr(open + 1, close - open - 1);
}

std::string CopySample(const std::string& sample, const std::filesystem::path& folder,
                       const std::string& name) {
    const std::string source = kestrano::testing::PydicomFile(sample);
    if (source.empty()) return "";
    const std::filesystem::path target = folder / name;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    // Replaces the permissions taken over from the installed sample, which may be read-only, so
    // that a test can change its copy.
    std::filesystem::permissions(target,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return target.string();
}

// Each identifying value is distinct, so an element copied from the wrong place shows up in a
// comparison. The software version holds two values, separated by the DICOM backslash.
kestrano::testing::DicomFixture StudyCtFixture(bool seriesDates) {
    kestrano::testing::DicomFixture f = kestrano::testing::CtFixture();
    f.rows = f.columns = 64;
    f.values.insert(f.values.end(), {{"0008,0020", "20240312"},
                                     {"0008,0030", "081500"},
                                     {"0008,0050", "ACC-7731"},
                                     {"0008,0090", "Referring^Ruth"},
                                     {"0008,0070", "Acme Medical"},
                                     {"0008,0080", "Hopital Nord"},
                                     {"0008,1090", "Scanner 9"},
                                     {"0008,1010", "CT-NORD-2"},
                                     {"0018,1020", "VA40\\2.1"},
                                     {"0010,0010", "Doe^Jane"},
                                     {"0010,0020", "PID-55"},
                                     {"0020,000D", "1.2.826.0.1.3680043.9.7001.1"},
                                     {"0020,000E", "1.2.826.0.1.3680043.9.7001.2"},
                                     {"0020,0010", "ST-42"},
                                     {"0020,0011", "3"},
                                     {"0020,0013", "7"},
                                     {"0020,0052", "1.2.826.0.1.3680043.9.7001.3"}});
    // The four times differ (study 081500, series 091000, acquisition 091512, content 101010) and
    // the content date is a day later, so a mix-up between them can be seen.
    if (seriesDates)
        f.values.insert(f.values.end(), {{"0008,0021", "20240312"},
                                         {"0008,0031", "091000"},
                                         {"0008,0022", "20240312"},
                                         {"0008,0032", "091512"},
                                         {"0008,0023", "20240313"},
                                         {"0008,0033", "101010"}});
    return f;
}

// Runs a Python script that prints one "keyword=value" line per element and parses that output.
// The path is placed in a single-quoted Python literal, so it must contain no quote or backslash.
// Positions and spacings are printed with three decimals, so 0.5 and 0.50 both read "0.500" and
// compare equal as text.
std::map<std::string, std::string> PlacingValues(const std::string& path) {
    const std::string script =
        "import pydicom\n"
        "d = pydicom.dcmread(" +
        std::string("'") + path +
        "')\n"
        "for k in ['StudyInstanceUID','StudyID','StudyDate','StudyTime','AccessionNumber',\n"
        "          'ReferringPhysicianName','SeriesDate','SeriesTime','AcquisitionDate','AcquisitionTime',\n"
        "          'ContentDate','ContentTime','FrameOfReferenceUID','Manufacturer','InstitutionName',\n"
        "          'ManufacturerModelName','StationName','SoftwareVersions','PatientName','PatientID',\n"
        "          'SeriesInstanceUID','SeriesNumber',\n"
        "          'SeriesDescription','ImageType','InstanceNumber','ImagePositionPatient',\n"
        "          'ImageOrientationPatient','PixelSpacing','Rows','Columns','SliceThickness']:\n"
        "    if k not in d: print(k + '=<absent>'); continue\n"
        "    v = d.data_element(k).value\n"
        "    if k in ('ImagePositionPatient','ImageOrientationPatient','PixelSpacing','SliceThickness'):\n"
        "        v = '\\\\'.join('%.3f' % float(x) for x in (v if isinstance(v, list) or hasattr(v, "
        "'__iter__') else [v]))\n"
        "    elif k in ('ImageType', 'SoftwareVersions') and not isinstance(v, str): v = '\\\\'.join(v)\n"
        "    print(k + '=' + ('' if v is None else str(v)))\n";
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    bool ok = false;
    const std::string out = kestrano::testing::RunPythonScript(script, folder.string(), &ok);
    EXPECT_TRUE(ok) << out;
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first '=', so a value may itself contain one; lines without any are
        // dropped.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string DciodvfyErrorLines(const std::string& path) {
    // Without this check a missing tool could look like a file without errors, since both may give
    // an empty result.
    EXPECT_TRUE(kestrano::testing::HaveDciodvfy()) << "dciodvfy (dicom3tools) is not installed";
    std::string report;
    std::string lines;
    for (const std::string& e : kestrano::testing::DciodvfyErrors(path, &report)) lines += e + "\n";
    return lines;
}

}  // namespace kes_testing
