// The processor's vector registers as the cipher finds them.
#pragma once

namespace qv::store {

// Code elsewhere in the process (the toolkit's start-up, on processors with AVX) can leave the
// upper halves of the vector registers marked in use. Until something clears them, every SSE
// instruction waits on them, and the cipher's SHA-1 and AES run at about half speed: the one
// key derivation then takes twice as long, and so does reading a large vault. Clearing them
// before heavy cipher work costs a few cycles; elsewhere it does nothing.
void clearUpperVectorHalves();

} // namespace qv::store
