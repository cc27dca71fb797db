// Helpers of the workstation's dialog tests: the delivered settings file and database, a
// reference database made for a test, answers to modal dialogs, and screen captures.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "screen_capture.h"

namespace kes_testing {

using kestrano::testing::SaveScreen;

// The program folder (the tests run beside the program) and its delivered files.
std::string ProgramFolder();
std::string DeliveredConfig();    // Kestrano.cfg
std::string DeliveredDatabase();  // quorvel.sqlite

// Creates an SQLite database at path and runs the statements; fails the test on an error.
void MakeDatabase(const std::string& path, const std::string& sql);

// Rows of a query on a database, each row's columns joined with '|'.
std::vector<std::string> QueryRows(const std::string& database, const std::string& sql);

// Runs answer on the next modal dialog as soon as it is shown (polled from the event loop).
void AnswerNextModal(std::function<void(QDialog&)> answer);

// The child of the given objectName; fails the test when missing.
template <typename T>
T* Child(QObject& parent, const char* name) {
    T* child = parent.findChild<T*>(name);
    if (!child) ADD_FAILURE() << "no child " << name;
    return child;
}

// The file's bytes.
std::string Bytes(const std::string& path);

// dcmdump's value of one element, as printed between its brackets ("" when not printed).
std::string DumpValue(const std::string& path, const std::string& tag);

// A copy of python3-pydicom's sample file in the folder, under the name given; "" (and the test
// skipped by the caller) when the sample is missing.
std::string CopySample(const std::string& sample, const std::filesystem::path& folder,
                       const std::string& name);

// A CT image of a study whose identity sets it apart from its series: Study ID, accession number,
// referring physician, study date and time before the series', study, series and frame of reference
// UIDs, equipment (station and software versions too); 64 x 64 pixels of 0.5 mm, the first pixel's centre at
// (-100, -100, 50). With seriesDates the series, acquisition and content dates and times too, else none of
// them.
kestrano::testing::DicomFixture StudyCtFixture(bool seriesDates);

// What pydicom reads of the elements that place a file in its study, series, frame and space, by
// keyword ("<absent>" for a missing element; positions and spacings to 3 decimals, '\'-joined).
std::map<std::string, std::string> PlacingValues(const std::string& path);

// dciodvfy's error lines for the file ("" when it finds none).
std::string DciodvfyErrorLines(const std::string& path);

}  // namespace kes_testing
