/*
 * Runs a command line as a child process and passes its output on as it arrives. Both public forms
 * go through Run and differ only in the deliver callback, which appends each chunk to a list or to
 * one string. The log name "no" means no log.
 */
#include <Dicom/dcm_dos.h>
#include <Standard/std_process.h>

#include <fstream>
#include <memory>

int TDCM_Dos::Run(const std::string& commandLine, const std::string& logFile,
                  const std::function<void(const std::string&)>& deliver) {
    const std::vector<std::string> argv = Std_SplitCommandLine(commandLine);
    if (argv.empty()) return -1;
    const bool logging = logFile != "no";
    std::unique_ptr<std::ofstream> log;
    // Opens the log at most once, in append mode, so earlier content stays. A command that could
    // not be started returns before the last call and creates no log.
    auto openLog = [&] {
        if (logging && !log) log = std::make_unique<std::ofstream>(logFile, std::ios::binary | std::ios::app);
    };
    StdProcessOptions options;
    options.standardInputAnswer = "N\r\n";  // every question is answered no
    options.mergeErrorIntoOutput = true;
    options.onChunk = [&](const std::string& chunk, bool) {
        deliver(chunk);
        openLog();
        if (log && *log) {
            log->write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            log->flush();
        }
    };
    StdProcessResult result = Std_RunProcess(argv, options);
    if (!result.started) return -1;
    openLog();  // a command without output still leaves its (empty) log
    return result.exitCode;
}

int TDCM_Dos::RunDosInList(const std::string& commandLine, std::vector<std::string>* list,
                           const std::string& logFile) {
    return Run(commandLine, logFile, [&](const std::string& chunk) {
        // One entry per chunk; nothing here splits the output into lines.
        if (list) list->push_back(chunk);
    });
}

std::string TDCM_Dos::RunDosInString(const std::string& commandLine, const std::string& logFile) {
    std::string text;
    Run(commandLine, logFile, [&](const std::string& chunk) { text += chunk; });
    return text;
}
