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

namespace kes_testing {

std::string ProgramFolder() {
    return QCoreApplication::applicationDirPath().toStdString();
}
std::string DeliveredConfig() {
    return ProgramFolder() + "/Kestrano.cfg";
}
std::string DeliveredDatabase() {
    return ProgramFolder() + "/quorvel.sqlite";
}

void MakeDatabase(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::vector<std::string> QueryRows(const std::string& database, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << database;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const unsigned char* text = sqlite3_column_text(statement, c);
                row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

void AnswerNextModal(std::function<void(QDialog&)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        answer(*dialog);
    });
    timer->start();
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    std::filesystem::permissions(target,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return target.string();
}

}  // namespace kes_testing
