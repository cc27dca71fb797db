/*
 * Runs other programs in two ways: Std_RunProcess waits and collects the output through pipes,
 * while Std_StartDetached returns at once and leaves a thread to wait for the end. Both spawn
 * through SpawnSetup, which gives the child a clean signal state. The functions that open files,
 * addresses and folders decide between starting a program and handing the target to xdg-open, then
 * go through Launch. Launch uses the replaceable launcher if one is set, and Std_StartDetached
 * otherwise. The launcher is shared between threads and guarded by launcherMutex.
 */
#include <Standard/std_process.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "std_internal.h"

extern char** environ;

namespace {

constexpr size_t kChunk = 4095;

// Marks the descriptor as closed with -1, so a second call does nothing. closeAll relies on this,
// since some ends are closed long before it runs, and a number closed twice could by then belong
// to another file.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The spawn request: file actions and attributes released in every case.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // The child starts with no blocked signal and the default action for SIGPIPE, whatever the
        // caller's thread has set.
        sigset_t none, pipeOnly;
        sigemptyset(&none);
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &pipeOnly);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The pointers refer to the strings in argv, which must stay unchanged until the spawn call
// returns. The null pointer at the end is what the exec functions require.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Writes to a pipe whose reader may be gone, without letting SIGPIPE end the process.
ssize_t WriteNoSigpipe(int fd, const std::string& bytes) {
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigpending(&pending);
    // A SIGPIPE already pending before the write was not caused by it, and is left for its own
    // handling. Only one raised by this write is taken away below.
    const bool wasPending = sigismember(&pending, SIGPIPE);
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EPIPE && !wasPending) {
        // sigtimedwait may change errno, but the caller still needs the reason the write failed.
        // The zero timeout means it takes a waiting signal or returns at once.
        const int saved = errno;
        const timespec zero{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &zero);
        errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return n;
}

// Follows the shell's convention for a child ended by a signal: SIGKILL, number 9, gives 137.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reads what is available now from fd; false once the pipe reports its end (fd closed).
void Drain(int& fd, bool fromError, StdProcessResult& result, const StdProcessOptions& options) {
    char buffer[kChunk];
    // Relies on the descriptor being non-blocking: an empty pipe with a writer still there returns
    // EAGAIN and leaves fd open. On a blocking pipe this loop would hold up the other one.
    while (fd >= 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const std::string chunk(buffer, static_cast<size_t>(n));
            (fromError ? result.errorOutput : result.output) += chunk;
            if (options.onChunk) options.onChunk(chunk, fromError);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        CloseFd(fd);  // end of the pipe, or an error that ends it
    }
}

std::mutex launcherMutex;
StdDesktopLauncher currentLauncher;

bool Launch(const std::vector<std::string>& argv, const std::string& folder,
            const std::function<void(int)>& onEnd = {}) {
    StdDesktopLauncher launcher;
    {
        // The launcher is copied under the lock but called outside it, so a launcher that calls
        // Std_SetDesktopLauncher does not deadlock.
        std::lock_guard<std::mutex> lock(launcherMutex);
        launcher = currentLauncher;
    }
    // onEnd goes only to Std_StartDetached; a launcher that was set receives just the arguments
    // and the folder.
    return launcher ? launcher(argv, folder) : Std_StartDetached(argv, folder, onEnd);
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    // The regular-file test matters because X_OK also succeeds for folders that may be entered.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// An executable file that is really a program (an ELF image or a script), not a document
// that merely carries the execute permission, as everything on some mounted disks does.
bool IsProgramImage(const std::string& path) {
    char head[4] = {};
    // O_NONBLOCK: a named pipe marked executable is looked at without waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return (n >= 4 && std::memcmp(head,
                                  "\x7f"
                                  "ELF",
                                  4) == 0) ||
           (n >= 2 && head[0] == '#' && head[1] == '!');
}

bool IsProgramInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string folders = path;
    size_t start = 0;
    // The loop also handles the last entry, which has no ':' after it; start then becomes size + 1
    // and ends the search. Empty entries, as in "/bin::/usr/bin", are skipped.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && IsExecutableFile(folder + "/" + name)) return true;
        start = end + 1;
    }
    return false;
}

bool LooksLikeAddress(const std::string& text) {
    const size_t colon = text.find("://");
    return colon != std::string::npos || text.rfind("mailto:", 0) == 0;
}

}  // namespace

StdProcessResult Std_RunProcess(const std::vector<std::string>& argv, const StdProcessOptions& options) {
    StdProcessResult result;
    if (argv.empty() || argv[0].empty()) {
        result.startError = "No program to run";
        return result;
    }
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1], &inPipe[0], &inPipe[1]})
            CloseFd(*fd);
    };
    const bool answering = !options.standardInputAnswer.empty();
    // O_CLOEXEC keeps these descriptors out of other children started at the same time, which
    // could otherwise hold a write end open and delay the end of the output. The copies made by
    // dup2 in the child do not carry the flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 ||
        (!options.mergeErrorIntoOutput && ::pipe2(errPipe, O_CLOEXEC) != 0) ||
        (answering && ::pipe2(inPipe, O_CLOEXEC) != 0)) {
        result.startError = stdinternal::ErrnoText(errno);
        closeAll();
        return result;
    }

    pid_t pid = -1;
    int rc = 0;
    {
        SpawnSetup setup;
        if (answering) {
            posix_spawn_file_actions_adddup2(&setup.actions, inPipe[0], STDIN_FILENO);
        } else {
            // Without an answer the child reads an immediate end of input instead of sharing the
            // caller's standard input.
            posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&setup.actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(
            &setup.actions, options.mergeErrorIntoOutput ? outPipe[1] : errPipe[1], STDERR_FILENO);
        if (!options.workingDirectory.empty()) {
            posix_spawn_file_actions_addchdir_np(&setup.actions,
                                                 stdinternal::NativePath(options.workingDirectory).c_str());
        }
        std::vector<char*> args = ArgumentPointers(argv);
        rc = ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attributes, args.data(), environ);
    }
    // The child has its own copies of these ends. If the parent kept its write ends, the output
    // pipes would not report their end even after the child has gone.
    CloseFd(outPipe[1]);
    CloseFd(errPipe[1]);
    CloseFd(inPipe[0]);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        result.startError = argv[0] + ": " + stdinternal::ErrnoText(rc);
        closeAll();
        return result;
    }
    result.started = true;

    // Only the parent's ends become non-blocking; the child's ends are separate and still block as
    // programs expect. Unused pipes are -1 and skipped.
    for (int fd : {outPipe[0], errPipe[0], inPipe[1]}) {
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    bool exited = false;
    int status = 0;
    while (outPipe[0] >= 0 || errPipe[0] >= 0) {
        // The wait is limited to 5 or 20 ms, so that the loop can refill the child's input and
        // notice its end even when no output arrives. The shorter time applies when answers are
        // being supplied.
        pollfd fds[2];
        nfds_t count = 0;
        if (outPipe[0] >= 0) fds[count++] = {outPipe[0], POLLIN, 0};
        if (errPipe[0] >= 0) fds[count++] = {errPipe[0], POLLIN, 0};
        ::poll(fds, count, answering ? 5 : 20);
        Drain(outPipe[0], false, result, options);
        Drain(errPipe[0], true, result, options);

        if (inPipe[1] >= 0) {
            // Keep one answer waiting: a new copy only once the child has read the previous one.
            int pending = 0;
            if (::ioctl(inPipe[1], FIONREAD, &pending) == 0 && pending == 0) {
                // EAGAIN only means that the pipe has no room now, so the input stays open for a
                // later try.
                if (WriteNoSigpipe(inPipe[1], options.standardInputAnswer) < 0 && errno != EAGAIN) {
                    CloseFd(inPipe[1]);  // the child closed its input
                }
            }
        }
        // Tested before waitpid, not after: once the child's end is seen, one more pass polls and
        // drains the pipes, which picks up what it wrote between the last read and its end.
        if (exited) break;
        // A child that ended may leave descendants holding the pipe: stop at its end once
        // everything it wrote has been read.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) exited = true;
    }
    closeAll();
    // The loop also ends when the child closes its output but keeps running. Its input was closed
    // by closeAll just before, so a child reading to the end of input is not left waiting for more
    // while this call blocks.
    if (!exited) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    result.exitCode = ExitCodeOf(status);
    return result;
}

// Splits at white space outside double quotes; two quotes inside a quoted part stand for one, and
// a backslash is an ordinary character. For example, a "b ""c"" d" "" gives three words: a, then b
// "c" d, then an empty one. An unclosed quote runs to the end of the text.
std::vector<std::string> Std_SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
                    word.push_back('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                word.push_back(c);
            }
        } else if (c == '"') {
            // inWord is set here already, so that "" counts as a word although it adds no
            // character.
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

bool Std_StartDetached(const std::vector<std::string>& argv, const std::string& folder,
                       const std::function<void(int exitStatus)>& onEnd) {
    if (argv.empty() || argv[0].empty()) return false;
    pid_t pid = -1;
    int rc = 0;
    {
        SpawnSetup setup;
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (!folder.empty()) {
            posix_spawn_file_actions_addchdir_np(&setup.actions, stdinternal::NativePath(folder).c_str());
        }
        std::vector<char*> args = ArgumentPointers(argv);
        rc = ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attributes, args.data(), environ);
    }
    if (rc != 0) return false;
    // The thread collects the child's status, without which the ended child would stay as a
    // zombie. It may outlive this call, so pid and onEnd are captured by value; onEnd runs on this
    // thread, not the caller's.
    std::thread([pid, onEnd] {
        int status = 0;
        pid_t ended;
        while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // Unlike ExitCodeOf, a child ended by a signal gives -1 here.
        if (onEnd) onEnd(ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
    return true;
}

// Returns the previous launcher so that the caller can put it back. Setting an empty one makes
// Launch use Std_StartDetached again.
StdDesktopLauncher Std_SetDesktopLauncher(StdDesktopLauncher launcher) {
    std::lock_guard<std::mutex> lock(launcherMutex);
    StdDesktopLauncher previous = std::move(currentLauncher);
    currentLauncher = std::move(launcher);
    return previous;
}

bool Std_ExecuteProcess(const std::string& file, const std::string& parameters, const std::string& folder,
                        int /*showCommand*/) {
    return Std_ExecuteProcessWatched(file, parameters, folder, {});
}

bool Std_ExecuteProcessWatched(const std::string& file, const std::string& parameters,
                               const std::string& folder, const std::function<void(int exitStatus)>& onEnd) {
    if (file.empty()) return false;
    const std::string target = LooksLikeAddress(file) ? file : stdinternal::NativePath(file);
    std::string located = target;
    // A relative file is looked up in the folder the child will start in, not in the caller's
    // current one: "bin/tool" with folder "/opt" is examined as "/opt/bin/tool".
    if (!folder.empty() && !target.empty() && target[0] != '/' && !LooksLikeAddress(target)) {
        located = stdinternal::WithTrailingSeparator(stdinternal::NativePath(folder)) + target;
    }
    bool program = false;
    if (!LooksLikeAddress(target)) {
        if (IsExecutableFile(located)) {
            program = IsProgramImage(located);
        } else if (target.find('/') == std::string::npos && ::access(located.c_str(), F_OK) != 0) {
            program = IsProgramInPath(target);
        }
    }
    if (program) {
        std::vector<std::string> argv{target};
        for (auto& word : Std_SplitCommandLine(parameters)) argv.push_back(word);
        return Launch(argv, folder, onEnd);
    }
    // Documents, addresses and anything not found to be a program are left to the desktop. The
    // parameters are not passed on, and onEnd then tells of the end of xdg-open itself.
    return Launch({"xdg-open", target}, folder, onEnd);
}

bool Std_CallWindowsExplorer(const std::string& path, bool select) {
    if (path.empty()) return false;
    std::string target = stdinternal::NativePath(path);
    if (select) {
        // The file manager is opened on the folder that holds the file.
        const size_t slash = target.find_last_of('/');
        // "/a/b.txt" gives "/a", "/b.txt" gives "/", and a name without a slash gives the current
        // folder.
        target = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    }
    return Launch({"xdg-open", target}, "");
}

// Clears value and returns false for every key, so a caller needs a default of its own.
bool Std_ReadRegeditString(HKEY, const std::string&, const std::string&, std::string& value) {
    value.clear();
    return false;
}
