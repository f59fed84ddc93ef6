// file_testing.cpp - the file layer's test hooks (file_testing.h), over file_internal.h.
#include "testing/file/file_testing.h"

#include "engine/file/file_internal.h"

using namespace pusher_engine;

void SetPlainFileReadDelayForTest(uint32_t milliseconds) { SetPlainFileReadDelay(milliseconds); }

uint64_t GetPlainFileSystemReadsForTest() { return PlainFileSystemReads(); }
uint64_t GetPlainFileOpenAttemptsForTest() { return PlainFileOpenAttempts(); }

// Checks nothing itself: both sizes go to the decoder as given, so each buffer must really be that
// large. The decoder's result comes back unchanged.
uint32_t DecodeEngineLzWordsForTest(const void* source, uint32_t sourceSize, void* destination,
                                    uint32_t destinationSize) {
    return DecodeEngineLzWords(source, sourceSize, destination, destinationSize);
}
