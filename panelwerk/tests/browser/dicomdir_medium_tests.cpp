// The DICOMIMG folder of a DICOMDIR export on folders made by the tests: what its look costs as the
// folder grows, what cannot be listed, and the work folders that exports leave when they stop.
#include <Panelwerk/dicomdir_medium.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"
#include "not_files.h"

namespace {

namespace fs = std::filesystem;
using kestrano::testing::TempDir;

void Touch(const fs::path& file, const std::string& text = std::string()) {
    std::ofstream(file) << text;
}

// Each entry below a folder: a file's text, a folder as "<path>/", a link as "-> target".
std::map<std::string, std::string> Held(const fs::path& root) {
    std::map<std::string, std::string> held;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink())
            held[path] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            held[path + "/"];
        else if (it->is_regular_file())
            held[path] = std::string(std::istreambuf_iterator<char>(std::ifstream(it->path()).rdbuf()), {});
        else
            held[path] = "special";
    }
    return held;
}

std::set<std::string> NamesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// Runs body in a child process that ends without unwinding once body returns (a body that stands for
// an export that is killed ends the child itself, within its scopes: no destructor runs). With asNobody the
// child runs as the user "nobody" (root reads every folder and writes everywhere; nobody does not). What body
// returns comes back; ok is false when the child did not end by body's end.
std::string InAChild(const std::function<std::string()>& body, bool asNobody, bool& ok) {
    int pipe[2] = {-1, -1};
    EXPECT_EQ(::pipe(pipe), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        if (asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        const std::string out = body();
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(pipe[1], out.data() + done, out.size() - done);
            if (n <= 0) ::_exit(91);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    ::close(pipe[0]);
    int status = -1;
    ok = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

// The verdict on what root holds, as its text or the word for it.
std::string Verdict(const std::string& root) {
    const TMediumVerdict verdict = Pnl_MediumBeforeReplacing(root, Pnl_ListMediumFolder(root));
    return verdict.what == TMediumVerdict::kReplace ? std::string("replace") : verdict.text;
}

// The processor time a call takes, the least of three runs: what its work costs, with little of what
// else the machine does.
template <typename F>
double LeastTime(const F& call) {
    double least = 1e300;
    for (int run = 0; run < 3; ++run) {
        timespec start{}, end{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        call();
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        least =
            std::min(least, double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec));
    }
    return least;
}

// A folder of n units of each shape a user's DICOMIMG takes, then of sixteen times n; the look at it
// (the listing, then the verdict) lists each entry once, and its processor time grows about as the
// folder does: sixteen times the units cost less than forty times the time, where a quadratic look
// (each folder weighed against every odd name) costs some two hundred times.
TEST(DicomdirMedium, TheLookGrowsLinearlyWithWhatTheFolderHolds) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, int n)> make;
        std::string reason;  // the reason the question gives
    };
    const Case cases[] = {
        {"folders of ten files in groups, as an archive of the user's",
         [](const fs::path& root, int n) {
             for (int d = 0; d < n; ++d) {
                 const fs::path folder = root / ("P" + std::to_string(d / 100)) / ("S" + std::to_string(d));
                 fs::create_directories(folder);
                 for (int f = 0; f < 10; ++f) Touch(folder / ("IM" + std::to_string(f)));
             }
         },
         "it holds no DICOMDIR"},
        {"empty folders",
         [](const fs::path& root, int n) {
             for (int d = 0; d < n; ++d) fs::create_directories(root / ("E" + std::to_string(d)));
         },
         "it holds no DICOMDIR"},
        {"files in one folder",
         [](const fs::path& root, int n) {
             fs::create_directories(root);
             for (int f = 0; f < 10 * n; ++f) Touch(root / ("f" + std::to_string(f)));
         },
         "it holds no DICOMDIR"},
        {"nested folders, each holding a file (half as many, within the path limit)",
         [](const fs::path& root, int n) {
             fs::path folder = root;
             for (int d = 0; d < n / 2; ++d) {
                 folder /= "d";
                 fs::create_directories(folder);
                 Touch(folder / "f");
             }
         },
         "it holds no DICOMDIR"},
        {"a DICOMDIR of the user's that is no DICOM file, among folders of files",
         [](const fs::path& root, int n) {
             for (int d = 0; d < n; ++d) {
                 fs::create_directories(root / ("S" + std::to_string(d)));
                 for (int f = 0; f < 10; ++f)
                     Touch(root / ("S" + std::to_string(d)) / ("IM" + std::to_string(f)));
             }
             Touch(root / "DICOMDIR", "not a DICOMDIR");
         },
         "its DICOMDIR cannot be read (it is not a DICOM file)"},
    };
    constexpr int kUnits = 125, kGrowth = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t entries[2] = {};
        double seconds[2] = {};
        for (int size = 0; size < 2; ++size) {
            TempDir dir;
            const fs::path root = dir.path() / "DICOMIMG";
            c.make(root, size == 0 ? kUnits : kUnits * kGrowth);
            TMediumSteps listing;
            std::vector<size_t> shown;
            const TMediumListing held = Pnl_ListMediumFolder(
                root.string(), [&](size_t count) { shown.push_back(count); }, &listing);
            ASSERT_TRUE(held.Whole());
            entries[size] = held.entries.size();
            // Each entry listed once; the progress told as the count grows, and once at the end.
            EXPECT_EQ(listing.visits, entries[size]);
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.back(), entries[size]);
            EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
            EXPECT_GE(shown.size(), entries[size] / 1024);
            const TMediumVerdict verdict = Pnl_MediumBeforeReplacing(root.string(), held);
            EXPECT_EQ(verdict.what, TMediumVerdict::kAsk);
            EXPECT_NE(verdict.text.find(c.reason), std::string::npos) << verdict.text;
            seconds[size] = LeastTime([&] {
                const TMediumListing again = Pnl_ListMediumFolder(root.string());
                static_cast<void>(Pnl_MediumBeforeReplacing(root.string(), again));
            });
        }
        EXPECT_GT(entries[1], (kGrowth - 1) * entries[0]);
        // A chain's paths grow with its depth, and so does each folder's look-up by the system: its
        // time grows with the length of its paths, not with the entries alone.
        if (std::string_view(c.name).rfind("nested", 0) != 0) {
            EXPECT_LT(seconds[1], 40 * seconds[0]) << seconds[0] << " s -> " << seconds[1] << " s";
        }
    }
}

// What cannot be listed (a folder that cannot be read, folders past the path limit) is named as such,
// never counted as files or as special files, and the folder is never replaced: the count it gives
// says "at least". Links (in a loop) and special files are listed as what they are, never followed
// or opened.
TEST(DicomdirMedium, WhatCannotBeListedIsNamedAsSuch) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path root = dir.path() / "DICOMIMG";

    // A folder nobody may read: looked at by another user than root, who reads everything.
    fs::create_directories(root / "sub" / "inner");
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    Touch(root / "top.txt", "y");
    Touch(root / "sub" / "inner" / "f", "secret");
    fs::permissions(root / "sub", fs::perms::none);
    bool ok = false;
    const std::string unreadable = InAChild([&] { return Verdict(root.string()); }, true, ok);
    fs::permissions(root / "sub", fs::perms::owner_all);
    EXPECT_TRUE(ok);
    EXPECT_EQ(unreadable,
              root.string() +
                  " cannot be replaced: part of what it holds cannot be listed, and what cannot be "
                  "listed can be neither checked nor removed.\nsub/: Permission denied\n"
                  "It holds at least 1 file and 1 folder.\nNothing was written. Make all of it "
                  "readable, or move or rename it, or choose another folder; then export again.");
    fs::remove_all(root);

    // Folders past the path limit.
    {
        const kestrano::testing::DeepFolderChain deep(root, 25);
        const TMediumListing held = Pnl_ListMediumFolder(root.string());
        EXPECT_FALSE(held.Whole());
        EXPECT_GT(held.tooDeep, 0u);
        size_t folders = 0, files = 0;
        for (const TMediumEntry& entry : held.entries) {
            ASSERT_TRUE(entry.kind == TMediumEntry::kFolder || entry.kind == TMediumEntry::kFile)
                << entry.path;
            ++(entry.kind == TMediumEntry::kFolder ? folders : files);
            EXPECT_LT(root.string().size() + 1 + entry.path.size(), size_t{PATH_MAX});
        }
        EXPECT_GT(folders, 10u);
        EXPECT_LT(folders, 25u);
        const TMediumVerdict verdict = Pnl_MediumBeforeReplacing(root.string(), held);
        EXPECT_EQ(verdict.what, TMediumVerdict::kRefuse);
        const std::string& text = verdict.text;
        EXPECT_EQ(
            text.rfind(root.string() + " cannot be replaced: part of what it holds cannot be listed", 0), 0u)
            << text;
        EXPECT_NE(
            text.find(
                "/: what it holds lies too deep to be listed (its paths would be longer than the system "
                "allows)\nIt holds at least " +
                std::to_string(files) + " files and " + std::to_string(folders) + " folders.\n"),
            std::string::npos)
            << text;
        EXPECT_NE(
            text.find(
                "\nNothing was written. Move or rename it, or choose another folder; then export again."),
            std::string::npos)
            << text;
        // The deep path is shown cut short, its start and its end.
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = std::min(text.find('\n', at), text.size());
            EXPECT_LT(end - at, 400u) << text.substr(at, end - at);
        }
    }

    // Links in a loop, a named pipe, a socket, links to nothing and to a device.
    fs::create_directories(root / "a");
    fs::create_directory_symlink("..", root / "a" / "up");
    fs::create_directory_symlink("../DICOMIMG", root / "a" / "again");
    fs::create_symlink("self", root / "self");
    Touch(root / "a" / "file.txt", "x");
    const kestrano::testing::NotFiles special((root / "a").string());
    ASSERT_TRUE(special.Ok());
    std::string looked;
    ASSERT_TRUE(kestrano::testing::EndsPromptly([&] { looked = Verdict(root.string()); }, {special.Pipe()}));
    EXPECT_EQ(looked,
              root.string() +
                  " is not a medium made by this export: it holds no DICOMDIR; it holds 7 links or special "
                  "files.\nReplacing it removes the 8 files and 1 folder it holds, among them:\n"
                  "a/again\na/file.txt\na/nothing.dcm\na/pipe.dcm\na/socket.dcm\n... and 4 more\n"
                  "A link goes as a link: what it points to is kept.\nReplace it with the new medium?");
}

// The work folders of exports: one an export left when it stopped (while it built its medium, in the
// middle of the replacement, after it) is known by its mark and tidied by the next export, a DICOMIMG
// folder it had moved aside put back as it was; folders of the user's of the same name (without the
// mark, with another mark, a link to a folder that has the mark, a file) and the folder of an export
// that still runs are never touched. When no work folder can be made, the refusal says why.
TEST(DicomdirMedium, AWorkFolderAnExportLeftIsKnownByItsMarkAndTidied) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path target = dir.path() / "target", root = target / "DICOMIMG";
    const auto userFolder = [&] {
        fs::remove_all(target);
        fs::create_directories(root / "mine");
        Touch(root / "notes.txt", "the user's");
        Touch(root / "mine" / "list.txt", "the user's list");
        return Held(target);
    };
    // The medium an export makes: one file in its folder.
    const auto make = [](TMediumWorkFolder& work, const fs::path& where) {
        std::string why;
        EXPECT_TRUE(work.Create(where.string(), why)) << why;
        fs::create_directories(fs::path(work.Medium()) / "PA000001");
        Touch(fs::path(work.Medium()) / "PA000001" / "IM000001", "image");
    };
    // Runs an export in a child that stops where stop says, without unwinding.
    const auto stopped = [&](const std::function<void(TMediumWorkFolder&)>& stop) {
        bool ok = false;
        InAChild(
            [&] {
                TMediumWorkFolder work;
                make(work, target);
                stop(work);
                ::_exit(0);
                return std::string();
            },
            false, ok);
        EXPECT_TRUE(ok);
    };
    const TMediumListing agreed = [&] {
        userFolder();
        return Pnl_ListMediumFolder(root.string());
    }();

    struct Case {
        const char* name;
        std::function<void(TMediumWorkFolder&)> stop;
        bool userFolderPutBack;  // else the new medium stays in its place
    };
    const Case cases[] = {
        {"stopped while it built its medium", [](TMediumWorkFolder&) {}, true},
        {"stopped in the middle of the replacement, the user's folder aside",
         [&](TMediumWorkFolder& work) { work.Replace(root.string(), agreed, [](size_t) { ::_exit(0); }); },
         true},
        {"stopped after the replacement",
         [&](TMediumWorkFolder& work) { EXPECT_EQ(work.Replace(root.string(), agreed, {}), ""); }, false},
    };
    const fs::path work = target / "DICOMIMG.export", aside = work / "previous" / "DICOMIMG";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, std::string> before = userFolder();
        stopped(c.stop);
        EXPECT_EQ(NamesOf(target).count("DICOMIMG.export"), 1u);
        // While it holds the user's folder, the mark says so, and how it comes back.
        std::string mark;
        for (const auto& entry : fs::directory_iterator(work))
            if (entry.is_regular_file())
                mark.assign(std::istreambuf_iterator<char>(std::ifstream(entry.path()).rdbuf()), {});
        const bool holdsTheUsers = fs::exists(aside) && fs::exists(work / "DICOMIMG");
        EXPECT_EQ(holdsTheUsers, c.userFolderPutBack && fs::exists(aside));
        if (holdsTheUsers) {
            EXPECT_NE(mark.find("previous/DICOMIMG in this folder is your folder\n  " + root.string() +
                                "\nmoved here while the new medium takes its place. The next DICOMDIR "
                                "export into\n  " +
                                target.string() + "\nputs it back where it was"),
                      std::string::npos)
                << mark;
            EXPECT_NE(
                mark.find("To put it back yourself: move\n  " + aside.string() + "\nto\n  " + root.string()),
                std::string::npos)
                << mark;
        } else {
            EXPECT_EQ(mark.find("is your folder"), std::string::npos) << mark;
        }
        EXPECT_EQ(TMediumWorkFolder::TidyLeftovers(target.string()), std::vector<std::string>{});
        if (c.userFolderPutBack) {
            EXPECT_EQ(Held(target), before);
        } else {
            EXPECT_EQ(NamesOf(target), std::set<std::string>{"DICOMIMG"});
            EXPECT_EQ(Held(root), (std::map<std::string, std::string>{{"PA000001/", ""},
                                                                      {"PA000001/IM000001", "image"}}));
        }
    }

    // Stopped in the middle of the replacement, and DICOMIMG made again since: both are kept, and said.
    userFolder();
    stopped(cases[1].stop);
    fs::create_directories(root);
    Touch(root / "new.txt", "made since");
    const std::map<std::string, std::string> both = Held(target);
    const std::vector<std::string> lines = TMediumWorkFolder::TidyLeftovers(target.string());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (work / "previous" / "DICOMIMG").string() +
                            " is the DICOMIMG folder an export that did not finish had moved aside, and " +
                            root.string() +
                            " was made again since: keep what you need of both, then remove " +
                            work.string() + ".");
    EXPECT_EQ(Held(target), both);

    // Folders of the user's with the work folder's names, and one of an export that runs.
    fs::remove_all(target);
    fs::create_directories(target);
    TempDir elsewhere;
    bool ok = false;
    InAChild(
        [&] {
            TMediumWorkFolder left;
            make(left, elsewhere.path());
            ::_exit(0);
            return std::string();
        },
        false, ok);
    ASSERT_TRUE(ok);
    const fs::path leftover = elsewhere.path() / "DICOMIMG.export";
    std::string markName;
    for (const auto& entry : fs::directory_iterator(leftover))
        if (entry.is_regular_file()) markName = entry.path().filename();
    ASSERT_FALSE(markName.empty());
    fs::create_directories(target / "DICOMIMG.export");
    Touch(target / "DICOMIMG.export" / "keep.txt", "the user's");
    fs::create_directories(target / "DICOMIMG.export-2" / "DICOMIMG");
    {
        std::ifstream mark(leftover / markName);
        std::string first, rest;
        std::getline(mark, first);
        rest.assign(std::istreambuf_iterator<char>(mark), std::istreambuf_iterator<char>());
        Touch(target / "DICOMIMG.export-2" / markName, first + " of another program\n" + rest);
    }
    fs::create_directory_symlink(leftover, target / "DICOMIMG.export-3");
    Touch(target / "DICOMIMG.export-4", "a file of the user's");
    const std::map<std::string, std::string> leftoverHeld = Held(leftover);
    {
        TMediumWorkFolder running;
        make(running, target);
        EXPECT_EQ(fs::path(running.Medium()).parent_path().filename(), "DICOMIMG.export-5");
        const std::map<std::string, std::string> users = Held(target);
        EXPECT_EQ(TMediumWorkFolder::TidyLeftovers(target.string()), std::vector<std::string>{});
        EXPECT_EQ(Held(target), users);
        EXPECT_EQ(Held(leftover), leftoverHeld);
    }
    EXPECT_EQ(NamesOf(target), (std::set<std::string>{"DICOMIMG.export", "DICOMIMG.export-2",
                                                      "DICOMIMG.export-3", "DICOMIMG.export-4"}));

    // Every name taken: the refusal says so, and what to do.
    for (int n = 5; n <= 100; ++n) fs::create_directories(target / ("DICOMIMG.export-" + std::to_string(n)));
    const std::map<std::string, std::string> full = Held(target);
    TMediumWorkFolder none;
    std::string why;
    EXPECT_FALSE(none.Create(target.string(), why));
    EXPECT_EQ(
        why, "No folder can be made in " + target.string() +
                 ": the names DICOMIMG.export and DICOMIMG.export-2 to DICOMIMG.export-100 are all taken, by "
                 "files or folders of yours or by exports still running. Remove or rename those of yours, or "
                 "choose another folder; then export again.");
    EXPECT_EQ(Held(target), full);

    // A folder the user may not write in.
    fs::remove_all(target);
    fs::create_directories(target);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    why = InAChild(
        [&] {
            TMediumWorkFolder denied;
            std::string text;
            return denied.Create(target.string(), text) ? std::string("made") : text;
        },
        true, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(why, "No folder can be made in " + target.string() +
                       ": Permission denied. Choose a folder you may write in, then export again.");
    EXPECT_TRUE(fs::is_empty(target));
    fs::permissions(target, fs::perms::owner_all);
}

// A tree deeper than the open files a process may have (1,500 nested folders, 1,024 files open at
// most), within the path limit, that the user agreed to replace: listed, checked and removed whole,
// the medium in its place and nothing left in the work folder.
TEST(DicomdirMedium, ADeepFolderIsListedAndRemovedWithFewOpenFiles) {
    TempDir dir;
    const fs::path target = dir.path() / "target", root = target / "DICOMIMG";
    constexpr int kLevels = 1500;
    fs::create_directories(root);
    // Made a level at a time, each from the one above.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < kLevels && fd >= 0; ++level) {
        const int next = ::mkdirat(fd, "d", 0777) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY) : -1;
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    const int deepest = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ::close(fd);
    ASSERT_GE(deepest, 0);
    ASSERT_EQ(::write(deepest, "deepest", 7), 7);
    ::close(deepest);
    bool ok = false;
    const std::string out = InAChild(
        [&] {
            const rlimit files{1024, 1024};
            if (::setrlimit(RLIMIT_NOFILE, &files) != 0) return std::string("setrlimit failed");
            const TMediumListing held = Pnl_ListMediumFolder(root.string());
            if (!held.Whole() || held.entries.size() != kLevels + 1) return std::string("not listed whole");
            TMediumWorkFolder work;
            std::string why;
            if (!work.Create(target.string(), why)) return why;
            Touch(fs::path(work.Medium()) / "DICOMDIR", "medium");
            why = work.Replace(root.string(), held, {});
            const std::string left = work.Remove();
            return why + left;
        },
        false, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");
    EXPECT_EQ(NamesOf(target), std::set<std::string>{"DICOMIMG"});
    EXPECT_EQ(Held(root), (std::map<std::string, std::string>{{"DICOMDIR", "medium"}}));
}

// count objects of one series, the SOP Instance UIDs "<series UID>.<n>" for n from first on.
std::vector<TMediumInstance> Objects(const TMediumInstance& series, int first, int count) {
    std::vector<TMediumInstance> objects(static_cast<size_t>(count), series);
    for (int n = 0; n < count; ++n)
        objects[static_cast<size_t>(n)].sopInstanceUid = series.seriesUid + "." + std::to_string(first + n);
    return objects;
}

std::vector<TMediumInstance> operator+(std::vector<TMediumInstance> a,
                                       const std::vector<TMediumInstance>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A series of a study of a patient: what the question names of it.
TMediumInstance SeriesOf(const std::string& patientId, const std::string& patientName,
                         const std::string& studyUid, const std::string& studyDate,
                         const std::string& seriesUid, const std::string& modality, const std::string& number,
                         bool image = true) {
    TMediumInstance i;
    i.image = image;
    i.patientId = patientId;
    i.patientName = patientName;
    i.studyUid = studyUid;
    i.studyDate = studyDate;
    i.seriesUid = seriesUid;
    i.modality = modality;
    i.seriesNumber = number;
    return i;
}

// The question before a medium of this export's is replaced: the same objects again, or more, go
// without a word, whatever patient record the DICOMDIR gave them; objects the new medium does not hold
// are named by patient, study and series with their counts, each study told apart from those that read
// alike, and the sentence says one or many as they are.
TEST(DicomdirMedium, AMediumOfOtherObjectsIsReplacedOnlyAfterAQuestion) {
    TMediumInstance head = SeriesOf("P1", "DOE^ANN", "1.2.1", "20200102", "1.3.1", "CT", "1");
    head.studyDescription = "Head";
    const TMediumInstance second = SeriesOf("P1", "DOE^ANN", "1.2.2", "", "1.3.2", "CT", "1");
    TMediumInstance neck = SeriesOf("P2", "", "1.2.3", "2021", "1.3.3", "MR", "2");
    neck.studyDescription = "Neck";
    const auto a1 = Objects(head, 0, 2), a2 = Objects(second, 0, 1), b1 = Objects(neck, 0, 3);
    auto underP3 = a1;
    for (TMediumInstance& i : underP3) i.patientId = "P3";
    std::vector<TMediumInstance> many;
    for (int i = 0; i < 7; ++i) {
        TMediumInstance study = SeriesOf("P9", "MANY", "9." + std::to_string(i), "20240101",
                                         "9.9." + std::to_string(i), "CT", "");
        study.studyId = std::to_string(100 + i);
        many = many + Objects(study, 0, 1);
    }
    // A planned CT with its dose; the CT of 300 slices, the dose one object.
    const TMediumInstance ct = SeriesOf("S3", "SAME^PAT", "3.1", "20261201", "3.1.3", "CT", "3");
    const TMediumInstance dose = SeriesOf("S3", "SAME^PAT", "3.1", "20261201", "3.1.9", "RTDOSE", "", false);
    const TMediumInstance mr = SeriesOf("S3", "SAME^PAT", "3.1", "20261201", "3.1.4", "MR", "4");
    const auto slices = Objects(ct, 0, 300), doses = Objects(dose, 0, 1), mrs = Objects(mr, 0, 20);
    // Files without a Patient ID: the DICOMDIR made one up, the files coming hold none.
    TMediumInstance anonymous = SeriesOf("DCMTKPAT000000", "ANON", "4.1", "20250505", "4.1.1", "CT", "1");
    anonymous.inventedId = true;
    TMediumInstance anonymous2 = anonymous;
    anonymous2.studyUid = "4.2";
    anonymous2.seriesUid = "4.2.1";
    anonymous2.studyDate = "20250506";
    const auto anonymousHeld = Objects(anonymous, 0, 4) + Objects(anonymous2, 0, 2);
    auto anonymousComing = anonymousHeld;
    for (TMediumInstance& i : anonymousComing) i.patientId.clear(), i.inventedId = false;
    // Another patient without one, under the next ID the DICOMDIR made up.
    TMediumInstance otherAnonymous = anonymous;
    otherAnonymous.patientId = "DCMTKPAT000001";
    otherAnonymous.patientName = "OTHER";
    otherAnonymous.studyUid = "4.3";
    otherAnonymous.seriesUid = "4.3.1";
    otherAnonymous.studyDate = "20250507";
    // A medium of two patients without a Patient ID, each under an ID the DICOMDIR made up, and a
    // patient of two studies with one; another patient comes, with an ID or without.
    TMediumInstance anonA = SeriesOf("DCMTKPAT000000", "ANON^A", "6.1", "20250601", "6.1.1", "CT", "1");
    anonA.inventedId = true;
    TMediumInstance otherAnon =
        SeriesOf("DCMTKPAT000001", "OTHER^ANON", "6.2", "20250602", "6.2.1", "MR", "1");
    otherAnon.inventedId = true;
    const TMediumInstance fewOne = SeriesOf("F1", "FEW^ONE", "6.3", "20250603", "6.3.1", "CT", "2");
    TMediumInstance fewTwo = fewOne;
    fewTwo.studyUid = "6.4", fewTwo.seriesUid = "6.4.1", fewTwo.studyDate = "20250604";
    const auto threePatients =
        Objects(anonA, 0, 2) + Objects(otherAnon, 0, 1) + Objects(fewOne, 0, 1) + Objects(fewTwo, 0, 1);
    const auto newAnonComing = Objects(SeriesOf("", "NEW^ANON", "6.9", "20250609", "6.9.1", "CT", "1"), 0, 1);
    // Two studies of one day without a description, told apart by what each holds.
    const auto sameDay = [&](const std::string& time, const std::string& id, const std::string& accession,
                             const std::string& modality) {
        std::vector<TMediumInstance> studies;
        for (const char* uid : {"5.1", "5.2"}) {
            TMediumInstance s = SeriesOf("S3", "SAME^PAT", uid, "20261201", std::string(uid) + ".1",
                                         uid == std::string("5.1") ? "CT" : modality, "2");
            if (uid == std::string("5.2")) s.studyTime = time, s.studyId = id, s.accessionNumber = accession;
            studies = studies + Objects(s, 0, 2);
        }
        return studies;
    };
    const auto studyOf = [](const std::vector<TMediumInstance>& all, const std::string& uid) {
        std::vector<TMediumInstance> some;
        for (const TMediumInstance& i : all)
            if (i.studyUid == uid) some.push_back(i);
        return some;
    };
    const std::string root = "/media/DICOMIMG";
    const std::string it = "\nReplacing it removes it from that folder.\nReplace it with the new medium?";
    const std::string them = "\nReplacing it removes them from that folder.\nReplace it with the new medium?";
    const std::string threeGo =
        "3 patients and 4 studies that the new medium does not hold:\nANON^A, no Patient ID: study of "
        "2025-06-01\n  CT series 1, 2 images\nOTHER^ANON, no Patient ID: study of 2025-06-02\n  MR series 1, "
        "1 "
        "image\nFEW^ONE, Patient ID F1: study of 2025-06-03\n  CT series 2, 1 image\nFEW^ONE, Patient ID F1: "
        "study of 2025-06-04\n  CT series 2, 1 image" +
        them;
    struct Case {
        const char* name;
        std::vector<TMediumInstance> held, coming;
        std::string question;  // "" replaces without a word
    };
    const Case cases[] = {
        {"the same studies", a1 + a2, a2 + a1, ""},
        {"more studies", a1, a1 + a2 + b1, ""},
        {"a study fewer", a1 + a2, a1,
         "1 study that the new medium does not hold:\nDOE^ANN, Patient ID P1: study of no date\n"
         "  CT series 1, 1 image" +
             it},
        {"another patient", a1 + b1, a1,
         "1 patient and 1 study that the new medium does not hold:\n(no name), Patient ID P2: study of 2021, "
         "Neck\n  MR series 2, 3 images" +
             them},
        // The objects coming go nowhere, whatever patient record they come under.
        {"a study under another Patient ID", a1, underP3, ""},
        {"seven studies", many, a1,
         "1 patient and 7 studies that the new medium does not hold:\nMANY, Patient ID P9: study of "
         "2024-01-01, Study ID 100\n  CT series, 1 image\nMANY, Patient ID P9: study of 2024-01-01, Study ID "
         "101\n"
         "  CT series, 1 image\nMANY, Patient ID P9: study of 2024-01-01, Study ID 102\n  CT series, 1 "
         "image\n"
         "MANY, Patient ID P9: study of 2024-01-01, Study ID 103\n  CT series, 1 image\nMANY, Patient ID P9: "
         "study of 2024-01-01, Study ID 104\n  CT series, 1 image\n... and 2 more studies" +
             them},
        {"the same images again", slices, slices, ""},
        {"more images of the series", Objects(ct, 0, 150), slices, ""},
        {"fewer images of one series", slices, Objects(ct, 75, 150),
         "150 images of 1 series that the new medium does not hold:\nSAME^PAT, Patient ID S3: study of "
         "2026-12-01\n  CT series 3, 150 of its 300 images" +
             them},
        {"one image fewer", slices, Objects(ct, 1, 299),
         "1 image of 1 series that the new medium does not hold:\nSAME^PAT, Patient ID S3: study of "
         "2026-12-01\n  CT series 3, 1 of its 300 images" +
             it},
        {"the dose left out", slices + doses, slices,
         "1 series that the new medium does not hold:\nSAME^PAT, Patient ID S3: study of 2026-12-01\n"
         "  RT Dose series, 1 object" +
             it},
        {"the MR left out", slices + mrs, slices,
         "1 series that the new medium does not hold:\nSAME^PAT, Patient ID S3: study of 2026-12-01\n"
         "  MR series 4, 20 images" +
             it},
        {"the dose and half the CT left out", slices + doses + mrs, Objects(ct, 0, 150) + mrs,
         "1 series and 150 images of another series that the new medium does not hold:\nSAME^PAT, Patient ID "
         "S3: study of 2026-12-01\n  CT series 3, 150 of its 300 images\n  RT Dose series, 1 object" +
             them},
        {"files without a Patient ID again", anonymousHeld, anonymousComing, ""},
        {"files without a Patient ID, a study fewer", anonymousHeld, studyOf(anonymousComing, "4.1"),
         "1 study that the new medium does not hold:\nANON, no Patient ID: study of 2025-05-06\n"
         "  CT series 1, 2 images" +
             it},
        // Every study of one patient without a Patient ID goes while another such patient comes: a
        // patient is its name and the ID its files hold (none), whatever ID the DICOMDIR made up.
        {"files without a Patient ID, all of one such patient's studies fewer",
         anonymousHeld + Objects(otherAnonymous, 0, 3), anonymousComing,
         "1 patient and 1 study that the new medium does not hold:\nOTHER, no Patient ID: study of "
         "2025-05-07\n  CT series 1, 3 images" +
             them},
        // Patients are counted one way whatever comes: each patient without a Patient ID is one
        // patient, and so is each with one.
        {"three patients go, one with a Patient ID comes", threePatients, a1, threeGo},
        {"three patients go, one without a Patient ID comes", threePatients, newAnonComing, threeGo},
        {"two studies of a day, one at its time", sameDay("103000.25", "", "", "CT"),
         studyOf(sameDay("103000.25", "", "", "CT"), "5.1"),
         "1 study that the new medium does not hold:\nSAME^PAT, Patient ID S3: study of 2026-12-01 at "
         "10:30:00\n  CT series 2, 2 images" +
             it},
        {"two studies of a day, one with its Study ID", sameDay("", "17", "", "CT"),
         studyOf(sameDay("", "17", "", "CT"), "5.1"),
         "1 study that the new medium does not hold:\nSAME^PAT, Patient ID S3: study of 2026-12-01, Study ID "
         "17"
         "\n  CT series 2, 2 images" +
             it},
        {"two studies of a day, one with its accession number", sameDay("", "", "A-9", "CT"),
         studyOf(sameDay("", "", "A-9", "CT"), "5.1"),
         "1 study that the new medium does not hold:\nSAME^PAT, Patient ID S3: study of 2026-12-01, "
         "accession "
         "number A-9\n  CT series 2, 2 images" +
             it},
        {"two studies of a day, one of an MR", sameDay("", "", "", "MR"),
         studyOf(sameDay("", "", "", "MR"), "5.1"),
         "1 study that the new medium does not hold:\nSAME^PAT, Patient ID S3: study of 2026-12-01, of MR "
         "series 2\n  MR series 2, 2 images" +
             it},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMediumVerdict verdict = Pnl_InstancesBeforeReplacing(root, c.held, c.coming);
        if (c.question.empty()) {
            EXPECT_EQ(verdict.what, TMediumVerdict::kReplace) << verdict.text;
        } else {
            EXPECT_EQ(verdict.what, TMediumVerdict::kAsk);
            EXPECT_EQ(verdict.text, root + " holds " + c.question);
        }
        EXPECT_EQ(verdict.text.find("DCMTKPAT"), std::string::npos);
    }
}

}  // namespace
