// Folder trees: counting the entries of a tree, deleting a folder with everything below it
// (silently, or stepping a progress window), listing sub-folders, emptying a folder of its files
// and copying a folder's content. Deletions never follow a symbolic link: a link inside the tree
// is removed as a link, and what it points to is left alone.
#pragma once

#include <string>
#include <vector>

class TSTD_WAIT_BAR;

// Files and folders below and including the folder (an empty folder counts 1); -1 when the
// folder does not exist. Linked folders are counted through, each at most once per branch.
int Std_NumberOfFiles(const std::string& folder);

// Deletes the folder and everything below it. True only when the folder is gone; false for an
// empty name or when anything could not be deleted (what could be deleted is deleted). A link
// given as the folder is removed as a link.
bool Std_DeleteDirectory(const std::string& folder);

// The same, stepping the progress window (borrowed, may be null) once per removed file with the
// file's path as action text. Stops with false at the first folder that cannot be opened or removed.
bool Std_DeleteDirectoryWithProgression(const std::string& folder, TSTD_WAIT_BAR* progress);

// Names (not paths) of the sub-folders of the folder, sorted. A folder that cannot be read gives
// an empty list (reported on standard error as "lecture repertoire"); an entry whose status
// cannot be read shows "Problème carac!" and is left out.
std::vector<std::string> Std_SearchDirectoryInDirectory(const std::string& folder);

// Deletes the ordinary files of the folder; sub-folders and hidden files stay.
void Std_EmptyDirectory(const std::string& folder);

// Copies everything inside source into destination (created when missing), replacing files of
// the same name, without asking. Links are copied as links. True when all was copied; false,
// with nothing written, when the destination is the source or lies inside it.
[[nodiscard]] bool Std_CopyDirectory(const std::string& source, const std::string& destination);
