// Readers of the volume file's blocks, shared by the block members and VOL_STRUCT::Load, and the
// messages of the volume library's binary readers.
#pragma once

#include <Volume/vol_data.h>
#include <Volume/vol_disp.h>

#include <memory>
#include <string>

#include "vol_binary.h"

// Read a block into new or scratch objects; "" when it checks out, else the problem (French,
// for the message). bytesAfter: the least number of bytes the blocks after this one need.
std::string Vol_ReadMeshBlock(VolIn& in, VOL_DISP& mesh, uint64_t bytesAfter);
std::string Vol_ReadVoxelBlock(VolIn& in, std::unique_ptr<VOL_DATA>& result, bool& saturated);

// "Fichier <name> illisible : <problem>" (information, "Information").
void Vol_ReportFileProblem(const std::string& name, const std::string& problem);
// The one warning of a read whose values had to saturate to 16 bits.
void Vol_ReportSaturation(const std::string& name);
