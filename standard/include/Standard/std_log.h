// Log file, CSV export, tokens and image-file types: time-stamped lines appended to a log file,
// a list written as one ';'-separated CSV line, the splitting of a text into tokens, and the
// recognition of BMP, GIF, PNG, JPEG and RIFF files from their first bytes.
// Log and CSV files are written in UTF-8 with '\n' line ends.
#pragma once

#include <StdForms/std_dialogs.h>
#include <StdForms/std_held_messages.h>

#include <string>
#include <vector>

// Writes one line into folder/name: "HH:MM:SS - text" with withTime, the text alone otherwise;
// appended to an existing file with append, otherwise the file is created or replaced. A
// failure shows its reason (information, "Information") and gives false. Logs of the program
// itself belong in the per-user folder (Std_GetUserFolder).
bool Std_WriteLogFile(const std::string& folder, const std::string& name, const std::string& text,
                      bool append, bool withTime);

// The program's own log: "kestrano.log" in the per-user folder.
std::string Std_ProgramLogPath();

// Several messages (a refusal each, say) in one box as Std_MessageLinesDialog shows them (the first
// line of each; every message whole in its details), each also appended whole to the program's log.
// Each line of the log begins with the date and time it was written: "2026-12-17 20:55:09 - ", then
// the message's line; a message of several lines gives as many lines, each so dated. A log that
// cannot be written is passed over without a word: the box says it all.
int Std_ShowMessageLines(const std::vector<std::string>& messages, TMsgDlgType kind,
                         const std::string& caption);

// The same for a text and groups of messages, as Std_MessageGroupsDialog shows them. When there is a
// message, the log holds the text, each group's heading and its messages whole, in that order.
int Std_ShowMessageGroups(const std::string& text, const std::vector<StdMessageGroup>& groups,
                          TMsgDlgType kind, const std::string& caption);

// Shows what a reader said while a holder held it, as the holder's Release shows it (every message, or
// the first one only when the reader failed), through the handler current now: a message of several
// lines as Std_MessageLinesDialog shows one (its first line, the whole in its details). Each message
// shown also goes whole (its details, when it has some) to the program's log, dated as above. Then
// the holder forgets what it held. Call it once the holder is no longer installed.
void Std_ReleaseHeldMessages(StdHeldMessages& held, bool failed);

// A refusal as a message: lead (the file and what is not done, with its joining words), then the
// reason's first line, what a user can act on, ending the sentence; the reason's further lines (its
// figures) follow as they stand.
std::string Std_RefusalMessage(const std::string& lead, const std::string& why);

// The CSV line of the items: joined by ';', an item holding ';', a quote or a line break is
// quoted with its quotes doubled; a single empty item gives two quotes.
std::string Std_CsvLine(const std::vector<std::string>& items);

// Writes the CSV line of the list into the file named after name with the extension ".csv".
// False when the list is null or empty (nothing written) or the file cannot be written
// (the reason is shown, information, "Information").
bool Std_Export2CSV(const std::vector<std::string>* list, const std::string& name);

// Tokens of text separated by any character of delimiters; runs of separators count as one and
// no empty token is made.
short Std_StrTokenCnt(const std::string& text, const std::string& delimiters);

// The token at index (from 1). False, token unchanged, when there is no such token.
bool Std_StrToken(const std::string& text, short index, const std::string& delimiters, std::string& token);

// Type of an image file from its first bytes: 1 BMP, 2 GIF, 3 PNG, 4 JPEG, 5 RIFF (AVI...),
// 0 other, -1 when the file cannot be opened or read (the reason is shown, error, "Error").
short Std_ImageFileFormat(const std::string& file);
bool Std_isBMP(const std::string& file);
bool Std_isGIF(const std::string& file);
bool Std_isPNG(const std::string& file);
bool Std_isJPG(const std::string& file);
bool Std_isAVI(const std::string& file);
