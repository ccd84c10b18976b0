#include "store/VectorState.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qv::store {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// Only here is the AVX instruction allowed; it runs only where the processor has AVX.
__attribute__((target("avx"))) void zeroUpper() {
    _mm256_zeroupper();
}

} // namespace

void clearUpperVectorHalves() {
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx) {
        zeroUpper();
    }
}

#else

void clearUpperVectorHalves() {}

#endif

} // namespace qv::store
