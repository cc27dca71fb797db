// The ACR-NEMA file test (a file without preamble recognised by its first three elements), shared
// by the dataset reader and the image loader.
#pragma once

#include <cstdio>

enum class AcrNemaOrder { None, Little, Big };

// Three implicit-VR elements from byte 0: first with little-endian numbers; when that collects two
// doubts or more, again with big-endian numbers. Says which order passed (None: not ACR-NEMA);
// rewinds the stream when one did.
AcrNemaOrder Dcm_TestACRNema(FILE* f);
