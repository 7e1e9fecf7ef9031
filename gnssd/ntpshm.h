// NTP shared-memory reference clock, unit 0: the segment and its samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "gnssd.h"

inline constexpr int NTPSHM_KEY = 0x4E545030;  // "NTP0"

// The NTP shared-memory record as an LP64 reader lays it out.
struct ntp_shm_time {
    int32_t mode;
    int32_t count;
    int64_t clockTimeStampSec;
    int32_t clockTimeStampUSec;
    int64_t receiveTimeStampSec;
    int32_t receiveTimeStampUSec;
    int32_t leap;
    int32_t precision;
    int32_t nsamples;
    int32_t valid;
    uint32_t clockTimeStampNSec;
    uint32_t receiveTimeStampNSec;
    int32_t dummy[8];
};

static_assert(sizeof(ntp_shm_time) == 96);
static_assert(offsetof(ntp_shm_time, mode) == 0);
static_assert(offsetof(ntp_shm_time, count) == 4);
static_assert(offsetof(ntp_shm_time, clockTimeStampSec) == 8);
static_assert(offsetof(ntp_shm_time, clockTimeStampUSec) == 16);
static_assert(offsetof(ntp_shm_time, receiveTimeStampSec) == 24);
static_assert(offsetof(ntp_shm_time, receiveTimeStampUSec) == 32);
static_assert(offsetof(ntp_shm_time, leap) == 36);
static_assert(offsetof(ntp_shm_time, precision) == 40);
static_assert(offsetof(ntp_shm_time, nsamples) == 44);
static_assert(offsetof(ntp_shm_time, valid) == 48);
static_assert(offsetof(ntp_shm_time, clockTimeStampNSec) == 52);
static_assert(offsetof(ntp_shm_time, receiveTimeStampNSec) == 56);
static_assert(offsetof(ntp_shm_time, dummy) == 60);

// Where the segment is attached, or null.
extern ntp_shm_time *ntpshm_base;

// Creates or finds the segment, attaches it and fills it; leaves
// ntpshm_base null after a failure.
void ntpshm_init();

// Fills a record as at every start: valid cleared first, then the rest
// zero but mode 1, precision -20, nsamples 3.
void ntpshm_reset(ntp_shm_time *segment);

void ntpshm_put(const zda_record *record);

// Writes one sample with the given receive stamp. count moves on before
// the stamps change and again after, so each sample adds 2 to it.
void ntpshm_write(ntp_shm_time *segment, const zda_record &record, const timespec &receive);
