// A random generator for tests that try many random cases: its seed is printed, and taken from an
// environment variable when that is set, so that a failing run can be repeated exactly.
#pragma once

#include <random>

namespace qv::test {

// Seeded from the variable named seedVariable when it is set, otherwise at random; either way the
// seed is logged with the name of the variable that repeats the run.
std::mt19937_64 seededRandom(const char* seedVariable);

} // namespace qv::test
