// Runs this benchmark program again in a child process, so that one case's memory and time are its
// own: the child is told what to do by one command-line option and prints its figures.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

// What the child printed (up to 127 bytes); empty when it could not run or did not exit with 0.
// quiet: its standard error goes to /dev/null (messages it shows would drown the table).
inline std::string RunSelfWith(std::string option, bool quiet) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    int fds[2];
    if (n <= 0 || pipe(fds) != 0) return std::string();
    self[n] = '\0';
    char* argv[] = {self, option.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char text[128] = "";
    int status = 0;
    if (spawned) {
        const ssize_t got = read(fds[0], text, sizeof text - 1);
        text[got > 0 ? got : 0] = '\0';
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return spawned && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string(text) : std::string();
}

// The processor time (user and system) this process has spent, in seconds.
inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// This process's peak resident memory in kilobytes. VmHWM, not ru_maxrss: the latter keeps the
// parent's peak across the exec.
inline long PeakKilobytes() {
    long peak = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
        std::fclose(status);
    }
    return peak;
}

// What one road cost in a child (see MeasureRoadInChild and RoadInChild).
struct RoadCost {
    bool ran = false, taken = false;
    double seconds = 0, megabytes = 0;
};

// The child's side of a road benchmark: argument is "road:file"; setUp(file) runs first (what the
// program sets up once is not the road's), then run(road, file) is measured. Prints whether the road
// took the file, its processor time and the rise of its peak resident memory (kB).
template <typename SetUp, typename Run>
int MeasureRoadInChild(const std::string& argument, SetUp setUp, Run run) {
    const size_t colon = argument.find(':');
    if (colon == std::string::npos) return 1;
    const std::string road = argument.substr(0, colon), file = argument.substr(colon + 1);
    setUp(file);
    const long before = PeakKilobytes();
    const double start = CpuSeconds();
    const bool taken = run(road, file);
    std::printf("%d %.6f %ld\n", taken ? 1 : 0, CpuSeconds() - start, PeakKilobytes() - before);
    return 0;
}

// The child's side of a run of an outside program (DCMTK's own tool on the file): argument holds its
// words, each ended by '\n'. This small child spawns it (its output to /dev/null) and waits for it:
// the program's processor time and peak memory are then its own (a child of a large process would
// be reported that process's peak). Prints as MeasureRoadInChild does (taken: it exited with 0).
inline int MeasureToolInChild(const std::string& argument) {
    std::vector<std::string> words;
    for (size_t at = 0, end; (end = argument.find('\n', at)) != std::string::npos; at = end + 1)
        words.push_back(argument.substr(at, end - at));
    if (words.empty()) return 1;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (!spawned || ::wait4(pid, &status, 0, &usage) != pid) return 1;
    const double seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    std::printf("%d %.6f %ld\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0, seconds,
                usage.ru_maxrss);
    return 0;
}

// What a child printed ("taken seconds kilobytes"); not ran when it printed nothing of the kind.
inline RoadCost ParsedCost(const std::string& text) {
    RoadCost cost;
    int taken = 0;
    long kilobytes = 0;
    if (std::sscanf(text.c_str(), "%d %lf %ld", &taken, &cost.seconds, &kilobytes) == 3) {
        cost.ran = true;
        cost.taken = taken != 0;
        cost.megabytes = static_cast<double>(kilobytes) / 1024.0;
    }
    return cost;
}

// The parent's side: runs this program again with option "road:file" and reads what MeasureRoadInChild
// printed.
inline RoadCost RoadInChild(const std::string& option, const std::string& road, const std::string& file) {
    return ParsedCost(RunSelfWith(option + road + ":" + file, true));
}

// An outside program run with words (the program first), measured by a child of this program given
// option (which calls MeasureToolInChild).
inline RoadCost ToolInChild(const std::string& option, const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words) joined += word + "\n";
    return ParsedCost(RunSelfWith(option + joined, true));
}
