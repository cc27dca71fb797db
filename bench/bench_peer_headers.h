// The peers' own headers (ITK, VTK, nanoflann) stand between KESTRANO_PEER_HEADERS_BEGIN and
// KESTRANO_PEER_HEADERS_END. They are system headers, yet GCC still reports what its flow analysis
// finds in their code once it is inlined into a benchmark (an index past an array's end, a member
// that may be read uninitialised): those findings are the peer's, so they are turned off for the
// peer's lines alone. A benchmark's own code keeps every warning.
#pragma once

// clang-format off
#if defined(__GNUC__) && !defined(__clang__)
#define KESTRANO_PEER_HEADERS_BEGIN                              \
    _Pragma("GCC diagnostic push")                               \
    _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")         \
    _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")  \
    _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")        \
    _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")    \
    _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")
#define KESTRANO_PEER_HEADERS_END _Pragma("GCC diagnostic pop")
#else
#define KESTRANO_PEER_HEADERS_BEGIN
#define KESTRANO_PEER_HEADERS_END
#endif
// clang-format on
