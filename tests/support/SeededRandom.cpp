/*
 * Builds a 64-bit Mersenne Twister whose seed comes from the named environment variable or from
 * Qt's global generator, logging it either way.
 */
#include "tests/support/SeededRandom.h"

#include <QRandomGenerator>
#include <QString>
#include <QtGlobal>

namespace qv::test {

std::mt19937_64 seededRandom(const char* seedVariable) {
    // toULongLong yields 0 for a value that is not a number, so such a setting seeds with 0.
    const quint64 seed = qEnvironmentVariableIsSet(seedVariable)
                             ? qEnvironmentVariable(seedVariable).toULongLong()
                             : QRandomGenerator::global()->generate64();
    qInfo("seed %llu (set %s to repeat this run)", seed, seedVariable);
    return std::mt19937_64(seed);
}

} // namespace qv::test
